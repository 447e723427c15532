// Responses made, dressed and queued.
#include "mhd/mhd_response.hpp"

namespace curve_probe::mhd {

Response Response::copy_of(std::string_view body) {
  // MHD_RESPMEM_MUST_COPY only reads the buffer, whatever its pointer's constness.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
  void* data = const_cast<char*>(body.data());
  return Response(MHD_create_response_from_buffer(body.size(), data, MHD_RESPMEM_MUST_COPY));
}

bool Response::add_header(const std::string& name, const std::string& value) const {
  return MHD_add_response_header(response_.get(), name.c_str(), value.c_str()) == MHD_YES;
}

bool Response::queue(MHD_Connection* connection, unsigned int status) const {
  return MHD_queue_response(connection, status, response_.get()) == MHD_YES;
}

}  // namespace curve_probe::mhd
