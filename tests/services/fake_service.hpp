// A findings service stand-in on 127.0.0.1 for tests: records every request
// and answers with a canned response.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace torvan_test {

// What `handle` copies out of one request, so tests can look at it after the request object is
// gone. A header the client did not send is stored as an empty string, so an absent header and an
// empty one look the same here. `params` is a multimap, so a parameter sent twice keeps both
// values.
struct RecordedRequest {
    std::string path;                                // decoded by the server
    std::string target;                              // as sent, still percent-encoded
    std::multimap<std::string, std::string> params;  // decoded query parameters
    std::string authorization;
    std::string accept;
    std::string user_agent;
    std::string host;
};

struct CannedResponse {
    int status = 200;
    std::string body = R"({"findings": []})";
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    bool chunked = false;  // sent with chunked transfer encoding, no length
};

// Runs an HTTP server on its own thread while the test talks to it from another. `response_` and
// `requests_` are shared between the two and are touched only under `mutex_`. The callbacks
// capture `this`, which is why the object can't be copied.
class FakeService {
  public:
    // Listens on a free port of `host` (127.0.0.1 unless another loopback
    // address is wanted).
    explicit FakeService(const std::string& host = "127.0.0.1") : host_(host) {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res);
        });
        // Binding comes before the thread starts, so `port_` is final by the time anyone can read
        // it and needs no lock.
        port_ = server_.bind_to_any_port(host_);
        if (port_ <= 0) {
            throw std::runtime_error("cannot bind the fake service");
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits at most 500 steps of 2 ms, about a second, for the listener thread to report that
        // it is running.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;
    ~FakeService() {
        // `listen_after_bind` returns only once the server is stopped, so joining first would
        // hang. The join must finish before the members that `handle` uses are destroyed.
        server_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // The response stays in force for later requests until the next call replaces it.
    void respond(CannedResponse response) {
        std::lock_guard<std::mutex> lock(mutex_);
        response_ = std::move(response);
    }
    void respond_json(const std::string& body, int status = 200) {
        // Starts from a fresh `CannedResponse`, so headers, a delay or chunking from an earlier
        // `respond` do not carry over.
        CannedResponse response;
        response.status = status;
        response.body = body;
        respond(std::move(response));
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    int port() const { return port_; }
    std::string base_url() const { return "http://" + host_ + ":" + std::to_string(port_); }

  private:
    void handle(const httplib::Request& req, httplib::Response& res) {
        CannedResponse response;
        {
            // The request is recorded before any reply goes out, so a client that has its answer
            // can already find it in `requests()`. The response is copied so that the delay below
            // runs without the lock.
            std::lock_guard<std::mutex> lock(mutex_);
            RecordedRequest recorded;
            recorded.path = req.path;
            recorded.target = req.target;
            recorded.params.insert(req.params.begin(), req.params.end());
            recorded.authorization = req.get_header_value("Authorization");
            recorded.accept = req.get_header_value("Accept");
            recorded.user_agent = req.get_header_value("User-Agent");
            recorded.host = req.get_header_value("Host");
            requests_.push_back(std::move(recorded));
            response = response_;
        }
        if (response.delay.count() > 0) {
            std::this_thread::sleep_for(response.delay);
        }
        res.status = response.status;
        for (const auto& [name, value] : response.headers) {
            res.set_header(name.c_str(), value);
        }
        if (response.chunked) {
            // The provider is called after `handle` has returned and the local `response` is gone,
            // so the lambda shares ownership of the body.
            auto body = std::make_shared<std::string>(response.body);
            res.set_chunked_content_provider(
                response.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
                    constexpr std::size_t PIECE = 64 * 1024;
                    if (offset < body->size()) {
                        const std::size_t n = std::min(PIECE, body->size() - offset);
                        // A failed write means the connection is no longer usable, for example
                        // because the client stopped reading; returning false ends the transfer.
                        if (!sink.write(body->data() + offset, n)) {
                            return false;
                        }
                    }
                    // Ends the stream with the piece that reaches the end. A body of 150000 bytes
                    // goes out as 65536, 65536 and 18928 bytes, and the third call sees 131072 +
                    // 65536 >= 150000. An empty body writes nothing and is done at once.
                    if (offset + PIECE >= body->size()) {
                        sink.done();
                    }
                    return true;
                });
        } else {
            res.set_content(response.body, response.content_type.c_str());
        }
    }

    std::string host_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    CannedResponse response_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace torvan_test
