/*
 * Picks a media type by trying signatures on the start of the data in a fixed order and returning
 * at the first match. HTML tags and the XML declaration may follow whitespace; the other
 * signatures are tied to offsets from byte 0. Tables hold the plain and masked prefixes, while MP4
 * and embedded OpenType have functions of their own. Data that matches nothing is scanned for
 * binary bytes and becomes either a generic binary type or UTF-8 text. The scan has to come last,
 * since many signatures contain control bytes themselves.
 */
#include "platform/http/fileserver/sniff.h"

#include <array>
#include <cstdint>

namespace platform::http::fileserver {
namespace {

using Bytes = std::string_view;

bool IsWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// The binary data bytes of the standard: control codes other than tab, line feed,
// form feed, carriage return and escape.
bool IsBinaryByte(unsigned char c) {
  // Bytes from 0x7f up are not in the set, so UTF-8 text beyond ASCII still counts as text.
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

// Plain char may be signed; 0x89 would then be negative and fail the comparisons with unsigned
// values.
unsigned char At(Bytes data, std::size_t i) { return static_cast<unsigned char>(data[i]); }

// An HTML pattern: the tag, compared without case after leading whitespace, then a
// tag-terminating byte (space or ">").
bool MatchesHtmlTag(Bytes data, std::size_t first_non_ws, std::string_view tag) {
  // The extra 1 is the terminator: "<html" has 5 bytes where 6 are needed, so it doesn't match.
  if (data.size() < first_non_ws + tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char c = At(data, first_non_ws + i);
    // Just the data is folded, so the tag passed in must be in upper case.
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(tag[i])) return false;
  }
  const unsigned char terminator = At(data, first_non_ws + tag.size());
  return terminator == ' ' || terminator == '>';
}

// A pattern with a mask: each data byte ANDed with the mask byte equals the pattern
// byte. Pattern and mask have the same length.
bool MatchesMasked(Bytes data, std::size_t from, Bytes pattern, Bytes mask) {
  if (data.size() < from + pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A mask byte of 0 accepts any data byte, but only if the pattern byte is 0 as well; 0xFF
    // demands an exact match.
    if ((At(data, from + i) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i])) {
      return false;
    }
  }
  return true;
}

bool StartsWith(Bytes data, Bytes prefix) { return data.starts_with(prefix); }

// "The signature for MP4": an "ftyp" box whose brands include "mp4".
bool MatchesMp4(Bytes data) {
  // Twelve bytes cover the box size, "ftyp" and the first brand, so the substr calls at 4 and 8
  // stay in bounds.
  if (data.size() < 12) return false;
  const std::uint32_t box_size = (std::uint32_t{At(data, 0)} << 24) |
                                 (std::uint32_t{At(data, 1)} << 16) |
                                 (std::uint32_t{At(data, 2)} << 8) | std::uint32_t{At(data, 3)};
  // The whole box must lie within the data given, which the caller has cut to kSniffLength. With
  // the size a multiple of 4, each brand read in the loop below also ends inside the box: a size
  // of 24 gives brands at 16 and 20.
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  for (std::size_t at = 16; at < box_size; at += 4) {  // bytes 12..15 are the version
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// Order doesn't matter among these: "<body>" fails "<B" because "O" is no terminator, and goes on
// to match "<BODY".
constexpr std::array<std::string_view, 17> kHtmlTags{"<!DOCTYPE HTML",
                                                     "<HTML",
                                                     "<HEAD",
                                                     "<SCRIPT",
                                                     "<IFRAME",
                                                     "<H1",
                                                     "<DIV",
                                                     "<FONT",
                                                     "<TABLE",
                                                     "<A",
                                                     "<STYLE",
                                                     "<TITLE",
                                                     "<B",
                                                     "<BODY",
                                                     "<BR",
                                                     "<P",
                                                     "<!--"};

// Prefixes with a zero byte need the sv suffix, which keeps the literal's full length; a plain
// literal would end at the first zero.
struct ExactSignature {
  Bytes prefix;
  std::string_view type;
};

using namespace std::string_view_literals;

// Images, audio and video, fonts, archives, WebAssembly: in the standard's order
// within each group.
constexpr auto kExactSignatures = std::to_array<ExactSignature>({
    {"\x00\x00\x01\x00"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "image/x-icon"},
    {"BM"sv, "image/bmp"},
    {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "image/jpeg"},
});

struct MaskedSignature {
  Bytes pattern;
  Bytes mask;
  std::string_view type;
};

// The zero-masked bytes 4 to 7 vary from file to file. The "A" after them is written \x41 because
// a hex escape takes in every hex digit that follows, so "\x00A" would be a single character; "W"
// is not a hex digit and needs no such care.
constexpr auto kMediaSignatures = std::to_array<MaskedSignature>({
    {".snd"sv, "\xFF\xFF\xFF\xFF"sv, "audio/basic"},
    {"FORM\x00\x00\x00\x00\x41IFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/aiff"},
    {"ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"},
    {"RIFF\x00\x00\x00\x00\x41VI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"},
});

constexpr auto kLaterSignatures = std::to_array<ExactSignature>({
    {"\x1A\x45\xDF\xA3"sv, "video/webm"},
    {"\x00\x01\x00\x00"sv, "font/ttf"},
    {"OTTO"sv, "font/otf"},
    {"ttcf"sv, "font/collection"},
    {"wOFF"sv, "font/woff"},
    {"wOF2"sv, "font/woff2"},
    {"\x1F\x8B\x08"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "application/zip"},
    // RAR as RAR Labs defines it (v1.5 to v4, and v5), not the standard's misprint.
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
    {"\x00\x61\x73\x6D"sv, "application/wasm"},
});

// Embedded OpenType: 34 bytes of anything, then "LP".
bool MatchesEmbeddedOpenType(Bytes data) { return data.size() >= 36 && data.substr(34, 2) == "LP"; }

}  // namespace

std::string_view DetectContentType(std::string_view data) {
  if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);

  // Stays at data.size() when everything is whitespace; the tag checks then fail on length and the
  // substr below yields an empty view.
  std::size_t first_non_ws = 0;
  while (first_non_ws < data.size() && IsWhitespace(At(data, first_non_ws))) ++first_non_ws;

  for (const std::string_view tag : kHtmlTags) {
    if (MatchesHtmlTag(data, first_non_ws, tag)) return "text/html; charset=utf-8";
  }
  if (data.substr(first_non_ws).starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (StartsWith(data, "%PDF-")) return "application/pdf";
  if (StartsWith(data, "%!PS-Adobe-")) return "application/postscript";

  // Byte order marks.
  if (StartsWith(data, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  // Byte order marks must be tested before the binary scan, as UTF-16 text is often full of zero
  // bytes.
  if (StartsWith(data, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (StartsWith(data, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";

  for (const ExactSignature& signature : kExactSignatures) {
    if (StartsWith(data, signature.prefix)) return signature.type;
  }
  // Shares "RIFF" with the AVI and WAVE entries; the bytes from 8 on tell the three apart.
  if (MatchesMasked(data, 0, "RIFF\x00\x00\x00\x00WEBPVP"sv,
                    "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv)) {
    return "image/webp";
  }
  for (const MaskedSignature& signature : kMediaSignatures) {
    if (MatchesMasked(data, 0, signature.pattern, signature.mask)) return signature.type;
  }
  if (MatchesMp4(data)) return "video/mp4";
  // Wins over the later table, so "LP" at byte 34 decides even when the data also starts like a
  // TrueType font.
  if (MatchesEmbeddedOpenType(data)) return "application/vnd.ms-fontobject";
  for (const ExactSignature& signature : kLaterSignatures) {
    if (StartsWith(data, signature.prefix)) return signature.type;
  }

  // The skipped whitespace holds no binary bytes, so the scan can start after it. Empty data skips
  // the loop and counts as text.
  for (std::size_t i = first_non_ws; i < data.size(); ++i) {
    if (IsBinaryByte(At(data, i))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace platform::http::fileserver
