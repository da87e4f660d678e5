// The exception-to-status mapping used at every entry of the component.
#include "CAXException.h"

#include <new>

OSStatus AUStatusFromCurrentException() noexcept {
    try {
        throw;
    } catch (const CAXException& e) {
        return e.mError;
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;
    } catch (OSStatus status) {
        return status;
    } catch (SInt16 status) {
        return static_cast<OSStatus>(status);
    } catch (...) {
        return -1;
    }
}
