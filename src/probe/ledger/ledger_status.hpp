// The request a probe sends, and the length of its waits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace curve_probe {

// The request, byte for byte: one line of JSON, no line break, no NUL.
inline constexpr std::string_view LEDGER_STATUS_REQUEST =
    R"({ "op": "LEDGER_STATUS", "txnSeqNo": 0, "merkleRoot": null, "ledgerId": 0, )"
    R"("ppSeqNo": null, "viewNo": null, "protocolVersion": 2})";
static_assert(LEDGER_STATUS_REQUEST.size() == 129);

// The same request from an asker whose ledger holds `txn_seq_no` transactions: a validator with
// more answers with its consistency proof from that size.
std::string ledger_status_request(std::int64_t txn_seq_no);

// A wait of `timeout` seconds in milliseconds, `timeout` x 1000; nothing when the product does not
// fit in 64 bits.
std::optional<std::int64_t> wait_in_ms(std::int64_t timeout);

}  // namespace curve_probe
