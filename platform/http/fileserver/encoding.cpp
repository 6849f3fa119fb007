/*
 * Turns a request's "Accept-Encoding" fields into a short list of codings, best first.
 * AcceptedCodingsOf cuts each field at its commas and feeds the elements to a single Weights
 * object, so several fields act as one list and a later valid element for a coding replaces an
 * earlier one. Only after the last element are the weights compared, since "*" may stand anywhere
 * in the list. Weights are whole thousandths, which makes ties exact.
 */
#include "platform/http/fileserver/encoding.h"

#include <optional>

#include <boost/beast/core/string.hpp>

#include "platform/http/header_text.h"

namespace platform::http::fileserver {
namespace {

using boost::beast::iequals;

// A qvalue in thousandths: "0" ["." 0*3DIGIT] / "1" ["." 0*3("0")]; nullopt when
// malformed.
std::optional<int> ParseQValue(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int value = text[0] == '1' ? 1000 : 0;
  if (text.size() == 1) return value;
  // Five characters hold at most three decimals, so `scale` is still 1 at the last digit: "0.25"
  // gives 200 + 50 = 250.
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int scale = 100;
  for (const char c : text.substr(2)) {
    if (c < '0' || c > '9' || (value == 1000 && c != '0')) return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value;
}

// The q-value of one element ("gzip;q=0.5"): its parameters after the coding, of
// which only "q" counts; nullopt when the q-value is malformed.
std::optional<int> WeightOf(std::string_view parameters) {
  int weight = 1000;
  while (!parameters.empty()) {
    // Holds on every round: the caller cuts at the first ';' and the rest kept below starts at the
    // next one.
    parameters.remove_prefix(1);  // the ';'
    const std::size_t next = parameters.find(';');
    const std::string_view parameter = TrimSpace(parameters.substr(0, next));
    parameters = next == std::string_view::npos ? std::string_view() : parameters.substr(next);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!iequals(TrimSpace(parameter.substr(0, equals)), "q")) continue;
    const std::optional<int> q = ParseQValue(TrimSpace(parameter.substr(equals + 1)));
    if (!q) return std::nullopt;
    weight = *q;
  }
  return weight;
}

// The q-values a request gives br, gzip and "*", in thousandths; -1 where it gives none.
struct Weights {
  int br = -1;
  int gzip = -1;
  int any = -1;

  void Add(std::string_view element) {
    const std::size_t semicolon = element.find(';');
    const std::string_view coding = TrimSpace(element.substr(0, semicolon));
    if (coding.empty()) return;
    const std::optional<int> weight = WeightOf(
        semicolon == std::string_view::npos ? std::string_view() : element.substr(semicolon));
    // An earlier weight or -1 stays in place, so in "*, br;q=x" br still takes its weight from
    // "*".
    if (!weight) return;
    if (iequals(coding, "br")) {
      br = *weight;
    } else if (iequals(coding, "gzip") || iequals(coding, "x-gzip")) {
      gzip = *weight;
    } else if (coding == "*") {
      any = *weight;
    }
  }
};

}  // namespace

AcceptedCodings AcceptedCodingsOf(const RequestHeader& request) {
  Weights weights;
  bool present = false;
  for (const auto& f : request) {
    if (f.name() != field::accept_encoding) continue;
    present = true;
    std::string_view list = f.value();
    while (true) {
      const std::size_t comma = list.find(',');
      weights.Add(list.substr(0, comma));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  AcceptedCodings accepted;
  if (!present) return accepted;
  // A weight of 0 is an explicit refusal and must not fall back to "*"; only -1 does.
  const int br = weights.br >= 0 ? weights.br : weights.any;
  const int gzip = weights.gzip >= 0 ? weights.gzip : weights.any;
  // The two tests for br exclude each other, so `count` stays within the array. With br at 500 and
  // gzip at 1000, this one fails, gzip goes in first and br follows.
  if (br > 0 && br >= gzip) {
    accepted.best_first[accepted.count++] = Coding::kBr;
  }
  if (gzip > 0) accepted.best_first[accepted.count++] = Coding::kGzip;
  if (br > 0 && br < gzip) accepted.best_first[accepted.count++] = Coding::kBr;
  return accepted;
}

std::string_view CodingName(Coding coding) { return coding == Coding::kBr ? "br" : "gzip"; }

std::string_view CodingSuffix(Coding coding) { return coding == Coding::kBr ? ".br" : ".gz"; }

}  // namespace platform::http::fileserver
