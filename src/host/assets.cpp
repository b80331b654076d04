/*
 * Serves the page's files from an embedded table over the custom URI scheme. serve_assets
 * registers a handler that passes each request's method and URI to answer_asset. That checks
 * origin and method, strips the query and fragment, looks the path up, decompresses the stored
 * brotli bytes and picks a type by extension. respond then wraps body and headers into a WebKit
 * scheme response.
 */
#include "host/assets.h"

#include <brotli/decode.h>

#include <memory>

#include "host/dispatch.h"

namespace lectaro::host {

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  // The unique_ptr destroys the decoder on every return path.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return Error{"cannot create a brotli decoder"};
  std::string out;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  // Decodes in 16 KiB steps: each pass appends what the decoder wrote into the chunk, and
  // NEEDS_MORE_OUTPUT, the one result not handled below, loops again.
  for (;;) {
    unsigned char chunk[16384];
    size_t available_out = sizeof chunk;
    uint8_t* next_out = chunk;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return Error{"brotli stream has trailing bytes"};
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_ERROR)
      return Error{std::string("brotli stream is corrupt: ") +
                   BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))};
    // All the input is given at once, so a request for more means the stream ended early.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return Error{"brotli stream is truncated"};
  }
}

std::string_view content_type(std::string_view path) {
  struct Entry {
    std::string_view extension, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
  };
  // The first matching suffix wins; "/" or "/app.js.map" fall through to application/octet-stream.
  for (const Entry& e : kTypes)
    if (path.ends_with(e.extension)) return e.type;
  return "application/octet-stream";
}

namespace {

// Only our own scripts, style and images; nothing of another origin, and no
// frames, objects or forms at all.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void respond(WebKitURISchemeRequest* request, int status, std::string body, std::string_view type) {
  // The body moves to the heap and is handed to GBytes with a free function that deletes it, so
  // the stream reads the string without copying it and frees it with the last reference.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  std::string type_text(type);
  webkit_uri_scheme_response_set_content_type(response, type_text.c_str());
  // fetch() reads the type from the headers, which the line above does not fill.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type_text.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  if (status == 405) soup_message_headers_append(headers, "Allow", "GET, HEAD");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These unrefs drop only this function's own references.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void answer(WebKitURISchemeRequest* request, AssetLookup lookup) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A request that reports no method is handled as a GET.
  AssetAnswer answer =
      answer_asset(method ? method : "GET", webkit_uri_scheme_request_get_uri(request), lookup);
  respond(request, answer.status, std::move(answer.body), answer.type);
}

}  // namespace

AssetAnswer answer_asset(std::string_view method, std::string_view uri, AssetLookup lookup) {
  const std::string_view origin = kOrigin;
  // The host as the page names it: another one, in any spelling, is not ours.
  if (!uri.starts_with(origin)) return {404, "not found: " + std::string(uri), "text/plain"};
  const bool head = method == "HEAD";
  if (method != "GET" && !head)
    return {405, "method not allowed: " + std::string(method), "text/plain"};
  std::string_view path = uri.substr(origin.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  AssetAnswer answer;
  if (const Asset* asset = lookup(path)) {
    Result<std::string> bytes = brotli_decompress(asset->brotli);
    answer = bytes ? AssetAnswer{200, std::move(bytes).value(), content_type(path)}
                   : AssetAnswer{500, std::string(path) + ": " + bytes.error(), "text/plain"};
  } else {
    answer = {404, "not found: " + std::string(path), "text/plain"};
  }
  // HEAD gets the same status and type as GET; the body is dropped only after it was built.
  if (head) answer.body.clear();
  return answer;
}

void serve_assets(WebKitWebContext* context, const AssetLookup* lookup) {
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        guarded("asset request", [&] { answer(request, *static_cast<const AssetLookup*>(data)); });
      },
      const_cast<AssetLookup*>(lookup), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Registered as secure, the scheme's pages count as a secure origin in WebKit's security checks.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

}  // namespace lectaro::host
