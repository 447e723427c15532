// Responses made, dressed and queued.
#include "mhd/mhd_response.hpp"

#include <utility>

namespace curve_probe::mhd {

Response Response::copy_of(std::string_view body) {
  // MHD_RESPMEM_MUST_COPY only reads the buffer, whatever its pointer's constness.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
  void* data = const_cast<char*>(body.data());
  return Response(MHD_create_response_from_buffer(body.size(), data, MHD_RESPMEM_MUST_COPY));
}

Response Response::shared(std::shared_ptr<const std::string> body) {
  auto held = std::make_unique<std::shared_ptr<const std::string>>(std::move(body));
  // Only read, whatever its pointer's constness.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
  void* data = const_cast<char*>((*held)->data());
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      (*held)->size(), data,
      [](void* cls) { delete static_cast<std::shared_ptr<const std::string>*>(cls); }, held.get());
  if (response != nullptr) (void)held.release();
  return Response(response);
}

bool Response::add_header(const std::string& name, const std::string& value) const {
  return MHD_add_response_header(response_.get(), name.c_str(), value.c_str()) == MHD_YES;
}

bool Response::queue(MHD_Connection* connection, unsigned int status) const {
  return MHD_queue_response(connection, status, response_.get()) == MHD_YES;
}

}  // namespace curve_probe::mhd
