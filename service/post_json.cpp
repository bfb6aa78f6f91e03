/*
 * Sends one POST with a JSON body and reads the reply through a sink that keeps at most
 * postJSONReplyCap bytes. It then decodes those bytes into the record the target points at.
 */
#include "service/post_json.h"

#include "core/texts.h"
#include "service/http.h"

namespace korvanta {

namespace {

// Keeps the first postJSONReplyCap bytes and stops the transfer there, so
// what lies beyond is never read.
class cappedBody : public httpReplySink {
 public:
  bool onHead(int, const httpHeaders&) override { return true; }
  bool onBody(std::string_view piece) override {
    const std::size_t room = postJSONReplyCap - bytes.size();
    bytes.append(piece.substr(0, room));
    // Example: with 65000 bytes kept, a 1000-byte piece adds 536 and returns false, which ends the
    // transfer.
    return bytes.size() < postJSONReplyCap;
  }
  std::string bytes;
};

}  // namespace

postResult postJSON(const std::string& url, const jsonTextObject& body, replyTarget target,
                    std::chrono::milliseconds limit) {
  httpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = encodeJSONObject(body);  // text members: encoding cannot fail

  cappedBody reply;
  const httpResult r = httpExchange(request, httpOptions{limit, false}, reply);
  // A missing reply or a broken body is returned as it is, without decoding.
  if (r.status == 0 || r.err) return {r.status, r.err};
  if (reply.bytes.empty()) return {r.status, std::nullopt};
  error decoded;
  // A null pointer or monostate leaves decoded empty, so the call succeeds.
  if (auto* start = std::get_if<pairStartResponse*>(&target); start && *start)
    decoded = decodeJSON(reply.bytes, **start);
  else if (auto* claim = std::get_if<pairClaimResponse*>(&target); claim && *claim)
    decoded = decodeJSON(reply.bytes, **claim);
  // The decoder's detailed error is replaced by one fixed text.
  if (decoded) return {r.status, invalidReplyText};
  return {r.status, std::nullopt};
}

}  // namespace korvanta
