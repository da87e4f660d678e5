// The assertion handler: where failed checks are reported. The default handler logs
// "*** Assertion failure in <method>, <file>:<line>" and the description through NSLog and
// returns (it raises nothing: the caller goes on). Tests install their own handler, or use
// NSAssertionCapture.
#pragma once

#include <Foundation/NSObject.h>

#include <string>
#include <vector>

class NSAssertionHandler : public NSObject {
  public:
    // The handler of the calling thread (the installed one, else the default).
    static NSAssertionHandler* currentHandler();
    // Our own: installs `handler` for the calling thread (retained until replaced; null
    // restores the default).
    static void setCurrentHandler(NSAssertionHandler* handler);

    // `method` is the failing method's selector name, `description` a printf-style format
    // (may be null or empty: no description).
    virtual void handleFailureInMethod(const char* method, NSObject* object, const char* fileName,
                                       NSInteger line, const char* description, ...)
        __attribute__((format(printf, 6, 7)));
    virtual void handleFailureInFunction(const char* function, const char* fileName, NSInteger line,
                                         const char* description, ...)
        __attribute__((format(printf, 5, 6)));

  protected:
    // What a failure reports, the description already formatted. The default logs it.
    struct Failure {
        std::string method;
        NSObject* object;
        std::string file;
        NSInteger line;
        std::string description;
    };
    virtual void report(const Failure& failure);
};

// Our own: installs a recording handler for the calling thread while it lives (nests).
class NSAssertionCapture {
  public:
    struct Failure {
        std::string method;
        const NSObject* object;
        std::string file;
        NSInteger line;
        std::string description;
    };
    NSAssertionCapture();
    ~NSAssertionCapture();
    NSAssertionCapture(const NSAssertionCapture&) = delete;
    NSAssertionCapture& operator=(const NSAssertionCapture&) = delete;
    const std::vector<Failure>& failures() const;

  private:
    class Recorder;
    Recorder* recorder_;
    NSAssertionHandler* previous_;
};
