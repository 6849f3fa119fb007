/*
 * Checks the detected type for short samples of the signatures, for near misses and for plain
 * text, then checks the length limit. The samples hold little more than the bytes that decide the
 * result, so a changed offset, mask or order of tests shows up as a wrong type.
 */
#include "platform/http/fileserver/sniff.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::http::fileserver {
namespace {

using namespace std::string_literals;

TEST(DetectContentType, RecognisesTheSignatures) {
  // Samples with zero bytes carry the s suffix, since a std::string made from a plain literal
  // would stop at the first zero. The MP4 sample is split into two literals because the "f" of
  // "ftyp" is a hex digit and would be drawn into \x18; escapes are read before the pieces are
  // joined. Its size field, 0x18, is the sample's full 24 bytes, as the box check requires.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "text/plain; charset=utf-8"},
      {"Hello, world\n", "text/plain; charset=utf-8"},
      {"<!DOCTYPE html><title>x</title>", "text/html; charset=utf-8"},
      {" \n\t<HtMl>", "text/html; charset=utf-8"},
      {"<p>para", "text/html; charset=utf-8"},
      {"<!-- comment -->", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},  // "<P" must be followed by space or ">"
      {"<html", "text/plain; charset=utf-8"},  // no terminating byte within the data
      {"  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"GIF89a...", "image/gif"},
      {"GIF87a...", "image/gif"},
      {"\x89PNG\r\n\x1a\n\x00\x00"s, "image/png"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"BM\x00\x00"s, "image/bmp"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"RIFF\x10\x00\x00\x00\x41VI LIST"s, "video/avi"},
      {"ID3\x03\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00isommp42"s,
       "video/mp4"},
      {"\x1A\x45\xDF\xA3\x01"s, "video/webm"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      {"\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
      {"OTTO\x00\x10"s, "font/otf"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"\x00\x61sm\x01\x00\x00\x00"s, "application/wasm"},
      {"text with a \x01 control byte", "application/octet-stream"},
      {"\x00\x01\x02\x03"s, "application/octet-stream"},
      {"tabs\tand\r\nescapes\x1b[0m are text", "text/plain; charset=utf-8"},
  };
  for (const auto& [data, type] : cases) {
    // PrintToString shows control bytes as escapes, which keeps a failure message readable for
    // binary samples.
    EXPECT_EQ(DetectContentType(data), type) << testing::PrintToString(data);
  }
}

TEST(DetectContentType, LooksAtTheFirst512BytesOnly) {
  // The \x01 sits at index 512, one past the last byte examined; at index 511 it would make the
  // result application/octet-stream.
  const std::string text_then_binary = std::string(kSniffLength, 'a') + "\x01";
  EXPECT_EQ(DetectContentType(text_then_binary), "text/plain; charset=utf-8");
  // The whitespace skip uses up all 512 bytes, so the tag behind them is not seen and blank data
  // counts as text.
  const std::string late_tag = std::string(kSniffLength, ' ') + "<html>";
  EXPECT_EQ(DetectContentType(late_tag), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace platform::http::fileserver
