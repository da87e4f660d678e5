// The log and the assertion handler, both redirectable for tests.
#include <Foundation/NSAssertionHandler.h>
#include <Foundation/NSLog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Formats printf-style messages and hands each to a replaceable process-wide sink, or to stderr
// when none is set; by default assertion failures end up there too. The sink is shared by all
// threads under one mutex, while the installed assertion handler belongs to one thread. The
// capture objects install themselves on construction and put the earlier sink or handler back on
// destruction, so nested captures must end in reverse order, and an assertion capture must end on
// the thread that began it.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
NSLogSink& logSink() {
    static NSLogSink sink;
    return sink;
}

// Measures with a null buffer, then writes. The measuring pass uses up its argument list, hence
// the copy. A null format, an empty result and a formatting error all give an empty string.
std::string vformat(const char* format, va_list args) {
    if (!format) return {};
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    // The size passed includes the terminator: for "abc" n is 3 and 4 bytes are written, the last
    // over the string's own terminator.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

void emit(const std::string& message) {
    NSLogSink sink;
    {
        // The sink is copied under the lock but called outside it, so a sink that itself logs or
        // changes the sink does not deadlock on this non-recursive mutex.
        std::lock_guard g(logMutex());
        sink = logSink();
    }
    if (sink)
        sink(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

} // namespace

void NSLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = vformat(format, args);
    va_end(args);
    emit(message);
}

NSLogSink NSLogSetSink(NSLogSink sink) {
    std::lock_guard g(logMutex());
    NSLogSink old = std::move(logSink());
    logSink() = std::move(sink);
    return old;
}

NSLogCapture::NSLogCapture() {
    // The lambda holds this object's address, so the capture must stay where it is until its
    // destructor has restored the old sink.
    previous_ = NSLogSetSink([this](const std::string& m) { messages_.push_back(m); });
}
NSLogCapture::~NSLogCapture() {
    NSLogSetSink(std::move(previous_));
}

// ---- Assertion handler ----

namespace {
// Returns the slot itself so that callers can replace it; null means that currentHandler gives the
// shared fallback.
NSAssertionHandler*& installedHandler() {
    thread_local NSAssertionHandler* handler = nullptr;
    return handler;
}
} // namespace

NSAssertionHandler* NSAssertionHandler::currentHandler() {
    if (NSAssertionHandler* h = installedHandler()) return h;
    // The default handler keeps no state: one for every thread, never freed.
    static NSAssertionHandler* const fallback = new NSAssertionHandler();
    return fallback;
}

void NSAssertionHandler::setCurrentHandler(NSAssertionHandler* handler) {
    // Retain comes first: if the same handler is set again and the slot holds its last reference,
    // releasing first would destroy it.
    NSRetain(handler);
    NSRelease(installedHandler());
    installedHandler() = handler;
}

void NSAssertionHandler::handleFailureInMethod(const char* method, NSObject* object,
                                               const char* fileName, NSInteger line,
                                               const char* description, ...) {
    va_list args;
    va_start(args, description);
    std::string text = vformat(description, args);
    va_end(args);
    // Null names become empty strings here, because a std::string cannot be built from a null
    // pointer.
    report(Failure{method ? method : "", object, fileName ? fileName : "", line, std::move(text)});
}

void NSAssertionHandler::handleFailureInFunction(const char* function, const char* fileName,
                                                 NSInteger line, const char* description, ...) {
    va_list args;
    va_start(args, description);
    std::string text = vformat(description, args);
    va_end(args);
    report(Failure{function ? function : "", nullptr, fileName ? fileName : "", line,
                   std::move(text)});
}

// Logs and returns, so execution goes on after a failure. The second colon appears only with a
// description: "f, a.cpp:7: bad" against "f, a.cpp:7".
void NSAssertionHandler::report(const Failure& f) {
    NSLog("*** Assertion failure in %s, %s:%ld%s%s", f.method.c_str(), f.file.c_str(),
          static_cast<long>(f.line), f.description.empty() ? "" : ": ", f.description.c_str());
}

class NSAssertionCapture::Recorder : public NSAssertionHandler {
  public:
    std::vector<NSAssertionCapture::Failure> failures;

  protected:
    void report(const Failure& f) override {
        failures.push_back({f.method, f.object, f.file, f.line, f.description});
    }
};

NSAssertionCapture::NSAssertionCapture()
    : recorder_(new Recorder()), previous_(installedHandler()) {
    // Installing the recorder drops the slot's reference to the previous handler, so this one
    // keeps it alive until it is put back.
    NSRetain(previous_);
    NSAssertionHandler::setCurrentHandler(recorder_);
}

NSAssertionCapture::~NSAssertionCapture() {
    NSAssertionHandler::setCurrentHandler(previous_);
    NSRelease(previous_);
    // Gives up the reference from new; the slot's own went when the previous handler was restored.
    recorder_->release();
}

const std::vector<NSAssertionCapture::Failure>& NSAssertionCapture::failures() const {
    return recorder_->failures;
}
