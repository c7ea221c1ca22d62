#include "platform/linux/curl_transport.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/embedded_resources.hpp"
#include "service/client_failure.hpp"

namespace talko {
namespace {

constexpr long kMaxRedirects = 10;
// Keep-alive probes on an idle connection, so a peer that vanished while the service works on
// an answer is noticed (after about three minutes) instead of never.
constexpr long kKeepIdleSeconds = 30;
constexpr long kKeepIntervalSeconds = 15;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

// Where curl reads one form part from: the caller's bytes, streamed in curl's buffer-sized steps.
struct PartCursor {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

std::size_t read_part(char* buffer, std::size_t size, std::size_t nitems, void* arg) {
  auto* cursor = static_cast<PartCursor*>(arg);
  const std::size_t n = std::min(size * nitems, cursor->bytes.size() - cursor->offset);
  std::memcpy(buffer, cursor->bytes.data() + cursor->offset, n);
  cursor->offset += n;
  return n;
}

// curl rewinds a part when a redirect (307, 308) makes it send the body again.
int seek_part(void* arg, curl_off_t offset, int origin) {
  auto* cursor = static_cast<PartCursor*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > cursor->bytes.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  cursor->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// What one exchange learns while curl runs it. Only curl's callbacks on the sending thread touch it.
struct Exchange {
  using Clock = std::chrono::steady_clock;

  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  const UploadProgress* transport_progress = nullptr;  // the transport's, for form bodies
  bool has_body = false;
  std::chrono::milliseconds stall_limit{0};

  // The body's sending: where it stood when it last moved, and when that was.
  curl_off_t sent = -1;
  Clock::time_point sent_moved_at = Clock::now();
  bool answer_arriving = false;  // a status line came since the body last started over
  bool stalled = false;          // we ended the transfer: the body stopped moving

  std::string answering_url;      // the address whose answer's status line came last
  std::string location;           // the latest answer's Location value, as sent
  bool redirect_refused = false;  // we ended the transfer: a redirect led to another origin
  bool location_in_block = false;
  bool block_complete = false;    // the latest answer's headers ended with their empty line
  bool redirect_pending = false;  // the last complete header block was a redirect curl will follow
  bool final_headers = false;     // the final answer's status line and headers are all in

  bool body_decided = false;
  bool body_wanted = true;
  bool body_stopped = false;  // we ended the transfer on purpose while the body came in
  bool body_too_long = false;
  std::string body;
};

long response_code(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Scheme, host and port of an absolute URL, lower-cased, the port filled in from the scheme.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(CURLU* url) {
  Origin o;
  const std::pair<CURLUPart, std::string*> parts[] = {
      {CURLUPART_SCHEME, &o.scheme}, {CURLUPART_HOST, &o.host}, {CURLUPART_PORT, &o.port}};
  for (const auto& [part, out] : parts) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK) {
      return std::nullopt;
    }
    std::unique_ptr<char, CurlStringDeleter> text(raw);
    *out = text.get();
    std::ranges::transform(*out, out->begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return o;
}

// Whether `location`, read relative to `from` as curl reads it, leads to the origin of `from`.
bool same_origin_redirect(const std::string& from, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK) return false;
  const auto before = origin_of(url.get());
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) !=
      CURLUE_OK) {
    return false;
  }
  const auto after = origin_of(url.get());
  return before && after && *before == *after;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::size_t on_header(char* data, std::size_t size, std::size_t nitems, void* arg) {
  auto* x = static_cast<Exchange*>(arg);
  const std::size_t len = size * nitems;
  const std::string_view line(data, len);
  try {
    if (line.starts_with("HTTP/")) {
      x->answer_arriving = true;
      x->location_in_block = false;
      x->location.clear();
      x->block_complete = false;
      x->final_headers = false;
      char* url = nullptr;
      if (curl_easy_getinfo(x->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) x->answering_url = url;
    } else if (line == "\r\n" || line == "\n") {
      // The end of one answer's headers. curl follows any 3xx that names a Location; 1xx are
      // interim. Anything else is the answer we report.
      x->block_complete = true;
      const long code = response_code(x->easy);
      const bool interim = code >= 100 && code < 200;
      x->redirect_pending = code >= 300 && code < 400 && x->location_in_block;
      x->final_headers = !interim && !x->redirect_pending;
      // curl would send the body (a 307 or 308) or at least the request again to wherever the
      // service points; the password or the meeting goes only to the origin it was meant for.
      if (x->redirect_pending && x->has_body && !same_origin_redirect(x->answering_url, x->location)) {
        x->redirect_refused = true;
        return 0;
      }
    } else if (starts_with_nocase(line, "location:")) {
      const std::string_view value = trimmed(line.substr(9));
      x->location_in_block = !value.empty();
      if (x->location.empty()) x->location = value;  // curl too takes the first one
    }
  } catch (...) {
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t nitems, void* arg) {
  auto* x = static_cast<Exchange*>(arg);
  const std::size_t len = size * nitems;
  try {
    if (!x->body_decided) {
      x->body_decided = true;
      const auto& wants = x->request->wants_body;
      x->body_wanted = !wants || wants(static_cast<int>(response_code(x->easy)));
    }
    if (!x->body_wanted) {
      x->body_stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (x->body.size() + len > kMaxAnswerBodyBytes) {
      x->body_stopped = x->body_too_long = true;
      return CURL_WRITEFUNC_ERROR;
    }
    x->body.append(data, len);
  } catch (...) {
    x->body_stopped = x->body_too_long = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

void report_progress(const UploadProgress* progress, curl_off_t now, curl_off_t total) {
  if (!progress || !*progress) return;
  try {
    (*progress)(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total));
  } catch (...) {
    // A display that fails must not end the upload.
  }
}

int on_progress(void* arg, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t upload_now) {
  auto* x = static_cast<Exchange*>(arg);
  if (upload_total <= 0) return 0;  // no body on the way (connecting, or a redirect that drops it)
  if (!x->request->form.empty()) report_progress(x->transport_progress, upload_now, upload_total);
  report_progress(&x->request->on_upload_progress, upload_now, upload_total);

  const auto now = Exchange::Clock::now();
  if (upload_now != x->sent) {
    if (upload_now < x->sent) x->answer_arriving = false;  // a redirect sends the body again
    x->sent = upload_now;
    x->sent_moved_at = now;
    return 0;
  }
  // Only a body still going out, with no answer coming in, is held to the limit: the service may
  // answer early (a 401 before reading the body) and then take its time.
  if (upload_now < upload_total && !x->answer_arriving && now - x->sent_moved_at >= x->stall_limit) {
    x->stalled = true;
    return 1;
  }
  return 0;
}

bool is_https_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return false;
  std::unique_ptr<char, CurlStringDeleter> scheme(raw);
  return strcasecmp(scheme.get(), "https") == 0;
}

bool header_name_allowed(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7F && c != ':';
  });
}

struct X509StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct InfoStackDeleter {
  void operator()(STACK_OF(X509_INFO) * s) const { sk_X509_INFO_pop_free(s, X509_INFO_free); }
};

// The trusted certificates, parsed from PEM once. None when the text holds no certificate or a
// damaged one; every connection then fails its handshake, as curl fails on a bad CA file.
//
// A certificate fills some of its fields on first use, not when it is parsed: the extensions a
// chain check reads (key identifiers, constraints, key usage, the fingerprint) are decoded into
// the certificate the first time anything asks for them. OpenSSL makes that fill under the
// certificate's lock and publishes it with an atomic flag that later readers check without the
// lock; in a store shared between connections, the first fill then happens on whichever
// connection's thread checks a chain first while the others read the same certificate. Filling
// every certificate here, before the store is shared, leaves those threads nothing to write:
// from then on the store's certificates are only read.
std::unique_ptr<X509_STORE, X509StoreDeleter> parse_trust_store(const std::string& pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  std::unique_ptr<STACK_OF(X509_INFO), InfoStackDeleter> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
  std::unique_ptr<X509_STORE, X509StoreDeleter> store(X509_STORE_new());
  if (!infos || !store) return nullptr;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    if (info->x509) {
      // Purpose -1 only fills the cached extensions. A certificate they show to be invalid stays
      // in the store, where a chain check refuses it as it would have without this call.
      X509_check_purpose(info->x509, -1, 0);
      if (X509_STORE_add_cert(store.get(), info->x509) != 1) return nullptr;
      ++added;
    }
  }
  return added > 0 ? std::move(store) : nullptr;
}

// Runs for each new connection, once curl has set up its TLS context: that context then trusts
// exactly the shared store. X509_STORE is reference-counted and locks itself, so connections on
// several threads may use it at once.
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) {
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// Easy handles between requests. Each keeps the connections it made open for its next request,
// so the login's connection can carry the upload. A handle is used by one thread at a time: it
// leaves the pool for the length of one exchange.
class EasyPool {
 public:
  using Handle = std::unique_ptr<CURL, EasyDeleter>;

  Handle take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        // The most recently used handle: its connection is the likeliest to be still open.
        Handle h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return Handle(curl_easy_init());
  }

  // Forgets every option of the exchange (they point into it) and keeps the connections.
  void give_back(Handle h) {
    curl_easy_reset(h.get());
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(h));
  }

 private:
  static constexpr std::size_t kMaxIdle = 4;
  std::mutex mutex_;
  std::vector<Handle> idle_;
};

// Sets options in order and remembers whether every one was taken.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <class T>
  Options& set(CURLoption option, T value) {
    if (ok_ && curl_easy_setopt(easy_, option, value) != CURLE_OK) ok_ = false;
    return *this;
  }
  bool ok() const { return ok_; }

 private:
  CURL* easy_;
  bool ok_ = true;
};

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(CurlTransportSettings settings) : settings_(std::move(settings)) {}

  HttpOutcome send(const HttpRequest& request) override {
    const std::string builder_error(kBuilderError);
    // Everything that can make a request malformed is refused before any traffic.
    if (!is_https_url(request.url)) return std::unexpected(builder_error);
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const HttpHeader& h : request.headers) {
      if (!header_name_allowed(h.name) || !header_value_allowed(h.value))
        return std::unexpected(builder_error);
      // "Name;" is curl's way of sending a header with an empty value.
      const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      if (!append(headers, line.c_str())) return std::unexpected(builder_error);
    }
    // The length is always known in advance: no "Expect: 100-continue" round trip before the body.
    if (!append(headers, "Expect:")) return std::unexpected(builder_error);

    EasyPool::Handle easy = pool_.take();
    if (!easy) return std::unexpected(builder_error);
    Exchange x;
    x.easy = easy.get();
    x.request = &request;
    x.transport_progress = &settings_.on_upload_progress;
    x.has_body = !request.body.empty() || !request.form.empty();
    x.stall_limit = settings_.send_stall_timeout;
    char error_text[CURL_ERROR_SIZE] = {};

    Options opt(easy.get());
    opt.set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_VERBOSE, 0L)
        // Filled by curl but never shown: the user sees only the client texts, which carry no
        // more than a URL.
        .set(CURLOPT_ERRORBUFFER, error_text)
        .set(CURLOPT_URL, request.url.c_str())
        .set(CURLOPT_PROTOCOLS_STR, "https")
        .set(CURLOPT_REDIR_PROTOCOLS_STR, "https")
        .set(CURLOPT_FOLLOWLOCATION, 1L)
        .set(CURLOPT_MAXREDIRS, kMaxRedirects)
        // Never CURLOPT_UNRESTRICTED_AUTH: curl then drops Authorization on a redirect to another
        // host, port or scheme, so the token only ever goes to the service it was issued by.
        .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
        .set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))
        .set(CURLOPT_SSL_VERIFYPEER, 1L)
        .set(CURLOPT_SSL_VERIFYHOST, 2L)
        // Only the bundle we carry, parsed once: no CA directory or file of the system is
        // consulted, and each new connection gets the parsed store instead of parsing again.
        .set(CURLOPT_CAPATH, static_cast<const char*>(nullptr))
        .set(CURLOPT_CAINFO, static_cast<const char*>(nullptr))
        .set(CURLOPT_SSL_CTX_FUNCTION, use_trust_store)
        .set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(trust_store()))
        // No proxy from the environment: the application reads no environment variables.
        .set(CURLOPT_PROXY, "")
        .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()))
        .set(CURLOPT_TCP_KEEPALIVE, 1L)
        .set(CURLOPT_TCP_KEEPIDLE, kKeepIdleSeconds)
        .set(CURLOPT_TCP_KEEPINTVL, kKeepIntervalSeconds)
        .set(CURLOPT_HTTPHEADER, headers.get())
        .set(CURLOPT_HEADERFUNCTION, on_header)
        .set(CURLOPT_HEADERDATA, &x)
        .set(CURLOPT_WRITEFUNCTION, on_body)
        .set(CURLOPT_WRITEDATA, &x)
        // Progress reports and the limit on a body that stops moving.
        .set(CURLOPT_XFERINFOFUNCTION, on_progress)
        .set(CURLOPT_XFERINFODATA, &x)
        .set(CURLOPT_NOPROGRESS, 0L);

    std::unique_ptr<curl_mime, MimeDeleter> mime;
    std::vector<PartCursor> cursors;
    if (request.form.empty()) {
      opt.set(CURLOPT_POST, 1L)
          .set(CURLOPT_POSTFIELDS, request.body.data())
          .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
      mime.reset(curl_mime_init(easy.get()));
      cursors.reserve(request.form.size());  // the parts keep pointers to their cursors
      if (!mime) return std::unexpected(builder_error);
      for (const FormPart& part : request.form) {
        if (!add_part(mime.get(), part, cursors.emplace_back(PartCursor{part.content}))) {
          return std::unexpected(builder_error);
        }
      }
      opt.set(CURLOPT_MIMEPOST, mime.get())
          // A meeting goes out once. On a kept connection that turns out closed, libcurl sends the
          // request again on a new one, and the service may already hold the first copy; a new
          // connection for every upload leaves nothing to send twice.
          .set(CURLOPT_FRESH_CONNECT, 1L);
    }
    if (!opt.ok()) return std::unexpected(builder_error);

    const CURLcode rc = curl_easy_perform(easy.get());
    HttpOutcome result = outcome(rc, x, request);
    // Before the mime and the header list go: the handle points at them until it is reset.
    pool_.give_back(std::move(easy));
    return result;
  }

 private:
  static bool append(std::unique_ptr<curl_slist, SlistDeleter>& list, const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
  }

  // curl reports a part it could not set up here, and would otherwise send it empty.
  static bool add_part(curl_mime* mime, const FormPart& part, PartCursor& cursor) {
    curl_mimepart* p = curl_mime_addpart(mime);
    if (!p || curl_mime_name(p, part.name.c_str()) != CURLE_OK) return false;
    if (!part.file_name.empty() && curl_mime_filename(p, part.file_name.c_str()) != CURLE_OK) return false;
    if (!part.content_type.empty() && curl_mime_type(p, part.content_type.c_str()) != CURLE_OK) return false;
    return curl_mime_data_cb(p, static_cast<curl_off_t>(part.content.size()), read_part, seek_part, nullptr,
                             &cursor) == CURLE_OK;
  }

  // The one place where curl's result becomes an answer or a client failure text.
  static HttpOutcome outcome(CURLcode rc, Exchange& x, const HttpRequest& request) {
    if (x.redirect_refused) {
      return std::unexpected(redirect_error(x.answering_url.empty() ? request.url : x.answering_url));
    }
    // curl accepts an answer cut off inside its headers as complete; it is not.
    const bool headers_whole = x.block_complete;
    if (headers_whole && (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && x.body_stopped))) {
      HttpAnswer answer{static_cast<int>(response_code(x.easy)), std::nullopt};
      if (!x.body_decided) {  // no body bytes came: an empty body
        const auto& wants = request.wants_body;
        x.body_wanted = !wants || wants(answer.status);
      }
      if (rc == CURLE_OK && x.body_wanted) answer.body = std::move(x.body);
      return answer;
    }
    if (x.final_headers) {
      // The answer is here; only its body broke off.
      return HttpAnswer{static_cast<int>(response_code(x.easy)), std::nullopt};
    }
    if (rc == CURLE_TOO_MANY_REDIRECTS ||
        (x.redirect_pending && (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT))) {
      return std::unexpected(redirect_error(x.answering_url.empty() ? request.url : x.answering_url));
    }
    long redirects = 0;
    curl_easy_getinfo(x.easy, CURLINFO_REDIRECT_COUNT, &redirects);
    char* effective = nullptr;
    curl_easy_getinfo(x.easy, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string_view url = redirects > 0 && effective ? std::string_view(effective) : request.url;
    if (rc == CURLE_ABORTED_BY_CALLBACK && x.stalled) return std::unexpected(timeout_error(url));
    return std::unexpected(send_error(url));
  }

  // Parsed on the first request, not when the app starts: the parse is the largest piece of
  // CPU the app would spend before its window shows, and the window never needs it.
  X509_STORE* trust_store() {
    std::call_once(trust_parsed_, [this] {
      std::string pem;
      for (const EmbeddedFile& file : embedded_ca_bundle()) {
        pem.append(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
        pem.push_back('\n');
      }
      pem += settings_.extra_ca_pem;
      trust_ = parse_trust_store(pem);
    });
    return trust_.get();
  }

  CurlTransportSettings settings_;
  std::once_flag trust_parsed_;
  std::unique_ptr<X509_STORE, X509StoreDeleter> trust_;
  EasyPool pool_;
};

}  // namespace

void init_curl_for_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Read by libcurl's TLS set-up below: a key log would hold every session's secrets.
    ::unsetenv("SSLKEYLOGFILE");
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

std::unique_ptr<HttpTransport> make_curl_transport(CurlTransportSettings settings) {
  init_curl_for_process();
  return std::make_unique<CurlTransport>(std::move(settings));
}

}  // namespace talko
