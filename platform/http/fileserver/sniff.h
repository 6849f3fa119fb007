// Content sniffing: the media type of data whose name says nothing, by the WHATWG
// MIME Sniffing Standard's rules for an unknown type (https://mimesniff.spec.whatwg.org/,
// "identifying a resource with an unknown MIME type", with scriptable types allowed),
// extended by the font, archive and WebAssembly signatures that a web server meets.
//
//   DetectContentType("<!DOCTYPE html><p>hi")  == "text/html; charset=utf-8"
//   DetectContentType("\x89PNG\r\n\x1a\n...")   == "image/png"
//   DetectContentType("plain words")            == "text/plain; charset=utf-8"
//   DetectContentType(std::string("\0\1", 2))   == "application/octet-stream"
//
// Only the first kSniffLength bytes are looked at. Thread-safety: any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::http::fileserver {

inline constexpr std::size_t kSniffLength = 512;

// The media type that the first bytes of a resource show; never empty.
std::string_view DetectContentType(std::string_view data);

}  // namespace platform::http::fileserver
