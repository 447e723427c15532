// The verdict's order of precedence, as a table of what a probe found.
#include "probe/engine/probe_verdict.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

namespace curve_probe {
namespace {

// Builds sets of facts by hand, passes each to probe_verdict and compares the reason, detail text,
// empty input and carried facts of the result. Both base sets already hold a diagnosis, so a row
// that adds a higher-ranking fact shows that fact winning over it, and the last row shows the
// diagnosis standing alone. Rows that set several competing facts at once are what pin down the
// order between them.
TEST(ProbeVerdict, EachFactOutranksThoseBelowIt) {
  // The facts refer to a fault by pointer, so both faults are locals declared ahead of the table
  // and outlive each row that points at them.
  const ProbeFault no_monitor{Reason::InternalError, std::nullopt, std::nullopt,
                              ProbeStep::AttachingMonitor, "Interrupted system call"};
  const ProbeFault too_long{Reason::InvalidOption, ProbeInput::Timeout, std::nullopt, {}, {}};
  const DescriptorShortage no_descriptor{ShortageStep::Connection, EMFILE};
  // A node that stays silent, as the diagnosis sees it, and one that turned libzmq away.
  VerdictFacts silent;
  silent.diagnosis = Reason::TcpTimeout;
  VerdictFacts turned_away = silent;
  turned_away.diagnosis = Reason::Rejected;
  turned_away.diagnosis_facts.turned_away = TurnedAway{3, 27};

  struct Row {
    const char* name;
    VerdictFacts facts;
    Verdict verdict;
  };
  // The facts are taken by value and the changed copy is returned, so a row's changes never reach
  // the shared base or the rows after it.
  const auto with = [&](VerdictFacts facts, auto change) {
    change(facts);
    return facts;
  };
  const Row rows[] = {
      {"a fault before anything else",
       with(silent,
            [&](VerdictFacts& f) {
              // Three facts compete here. The detail text has to come from the fault, not from the
              // connect error, and the descriptor shortage must not appear among the verdict's
              // facts.
              f.fault = &no_monitor;
              f.connect_error = "Invalid argument";
              f.descriptor_shortage = no_descriptor;
            }),
       {Reason::InternalError, "Interrupted system call", std::nullopt, {}}},
      {"a fault of input quotes nothing",
       with(silent, [&](VerdictFacts& f) { f.fault = &too_long; }),
       {Reason::InvalidOption, "", std::nullopt, {}}},
      {"a refused connect",
       with(silent, [](VerdictFacts& f) { f.connect_error = "Invalid argument"; }),
       {Reason::InvalidAddress, "Invalid argument", std::nullopt, {}}},
      {"an empty port is named before an empty address",
       with(silent,
            [](VerdictFacts& f) {
              // With both inputs empty only the port is named, and the connect error's text is
              // dropped: the detail is empty, unlike in the refused connect above.
              f.connect_error = "Invalid argument";
              f.address_empty = true;
              f.port_empty = true;
            }),
       {Reason::InvalidAddress, "", ProbeInput::Port, {}}},
      {"an empty address without a connect error",
       with(silent, [](VerdictFacts& f) { f.address_empty = true; }),
       {Reason::InvalidAddress, "", ProbeInput::Address, {}}},
      {"an empty address that still replied is the diagnosis's",
       with(silent,
            [](VerdictFacts& f) {
              f.address_empty = true;
              f.replied = true;
              f.diagnosis = Reason::Ok;
            }),
       {Reason::Ok, "", std::nullopt, {}}},
      {"no wait",
       with(silent,
            [&](VerdictFacts& f) {
              // The shortage is set as well, to show that not waiting outranks it and leaves it
              // out of the verdict's facts.
              f.no_wait = true;
              f.descriptor_shortage = no_descriptor;
            }),
       {Reason::NoWait, "", std::nullopt, {}}},
      {"no wait, but a failed send is the diagnosis's",
       with(silent,
            [](VerdictFacts& f) {
              // A failed send takes away the precedence of not waiting, so the diagnosis decides
              // and its context becomes the detail text.
              f.no_wait = true;
              f.send_failed = true;
              f.diagnosis = Reason::SendFailed;
              f.diagnosis_context = "Resource temporarily unavailable";
            }),
       {Reason::SendFailed, "Resource temporarily unavailable", std::nullopt, {}}},
      {"no descriptor for a connection that never began",
       with(silent,
            [&](VerdictFacts& f) {
              // The shortage outranks the unfinished look-up: only the shortage is carried in the
              // verdict's facts, and the look-up's slot stays empty.
              f.descriptor_shortage = no_descriptor;
              f.unfinished_lookup = UnfinishedLookup::Unanswered;
            }),
       {Reason::InternalError, "", std::nullopt, {std::nullopt, no_descriptor, std::nullopt}}},
      {"a shortage says nothing where the node answered otherwise",
       with(turned_away, [&](VerdictFacts& f) { f.descriptor_shortage = no_descriptor; }),
       {Reason::Rejected, "", std::nullopt, {std::nullopt, std::nullopt, TurnedAway{3, 27}}}},
      {"a look-up that had not ended",
       with(silent, [](VerdictFacts& f) { f.unfinished_lookup = UnfinishedLookup::NeverBegan; }),
       {Reason::Unresolved, "", std::nullopt, {UnfinishedLookup::NeverBegan, {}, {}}}},
      {"a look-up that had not ended, and a reply all the same",
       with(silent,
            [](VerdictFacts& f) {
              // A reply overrides the look-up entirely: the reason is the diagnosis's and the
              // look-up is not carried along either.
              f.unfinished_lookup = UnfinishedLookup::Unanswered;
              f.replied = true;
              f.diagnosis = Reason::Ok;
            }),
       {Reason::Ok, "", std::nullopt, {}}},
      {"else the diagnosis", silent, {Reason::TcpTimeout, "", std::nullopt, {}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Verdict verdict = probe_verdict(row.facts);
    EXPECT_EQ(reason_code(verdict.reason), reason_code(row.verdict.reason));
    EXPECT_EQ(verdict.detail_context, row.verdict.detail_context);
    EXPECT_EQ(verdict.empty_input, row.verdict.empty_input);
    EXPECT_EQ(verdict.facts, row.verdict.facts);
  }
}

}  // namespace
}  // namespace curve_probe
