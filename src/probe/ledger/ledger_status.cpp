// The requests, and the length of a wait.
#include "probe/ledger/ledger_status.hpp"

namespace curve_probe {

// Splices a ledger size into fixed JSON and converts waits to milliseconds; size 0 gives exactly
// the bytes of LEDGER_STATUS_REQUEST.
std::string ledger_status_request(std::int64_t txn_seq_no) {
  return R"({ "op": "LEDGER_STATUS", "txnSeqNo": )" + std::to_string(txn_seq_no) +
         R"(, "merkleRoot": null, "ledgerId": 0, "ppSeqNo": null, "viewNo": null, )"
         R"("protocolVersion": 2})";
}

std::optional<std::int64_t> wait_in_ms(std::int64_t timeout) {
  std::int64_t timeout_ms = 0;
  // 9223372036854775 seconds still fit; one more overflows when multiplied.
  if (__builtin_mul_overflow(timeout, std::int64_t{1000}, &timeout_ms)) return std::nullopt;
  return timeout_ms;
}

}  // namespace curve_probe
