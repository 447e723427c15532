// A libmicrohttpd response as a move-only handle: a body copied in, headers added, queued on a
// connection.
#pragma once

#include <microhttpd.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace curve_probe::mhd {

class Response {
 public:
  // A response whose body is a copy of `body`; an empty handle where libmicrohttpd has no memory
  // for it.
  static Response copy_of(std::string_view body);
  // A response whose body is `body` itself, held until libmicrohttpd is done with it.
  static Response shared(std::shared_ptr<const std::string> body);

  MHD_Response* handle() const noexcept { return response_.get(); }
  explicit operator bool() const noexcept { return response_ != nullptr; }

  // False where libmicrohttpd refuses the header (a name or value it does not take).
  bool add_header(const std::string& name, const std::string& value) const;

  // Queues the response as the answer to the request under way on `connection`, with `status`;
  // the connection holds it from then on. False where libmicrohttpd cannot queue it now.
  bool queue(MHD_Connection* connection, unsigned int status) const;

 private:
  struct Destroy {
    void operator()(MHD_Response* response) const noexcept { MHD_destroy_response(response); }
  };
  explicit Response(MHD_Response* response) noexcept : response_(response) {}

  std::unique_ptr<MHD_Response, Destroy> response_;
};

static_assert(!std::is_copy_constructible_v<Response> && !std::is_copy_assignable_v<Response> &&
              std::is_nothrow_move_constructible_v<Response> &&
              std::is_nothrow_move_assignable_v<Response>);

}  // namespace curve_probe::mhd
