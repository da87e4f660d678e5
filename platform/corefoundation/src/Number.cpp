// Numbers (a 64-bit integer or a double), the two booleans and dates.
#include "Internal.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {
// The only two boolean objects created here. Boolean equality is object identity, so code that
// needs a boolean must use these through the constants below instead of making another.
__CFBoolean sTrue(true);
__CFBoolean sFalse(false);

// Size and signedness of the integer types; 0 for a type that is not an integer type.
int integerBytes(CFNumberType t) {
    switch (t) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return 1;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return 2;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return 4;
    case kCFNumberSInt64Type:
    // Long and CFIndex are treated as 64 bits wide, so callers must pass 8 bytes of storage for
    // them.
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case 15: // NSInteger
        return 8;
    default:
        return 0;
    }
}

// As with integerBytes, 0 means "not this kind", which lets callers test the result directly and
// try the two functions in turn.
int floatBytes(CFNumberType t) {
    switch (t) {
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return 4;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case 16:
        return 8;
    default:
        return 0;
    }
}

// The low bits are written even when the value does not fit, and only the result reports the loss.
// Storing 300 as an 8-bit integer writes 44 and returns false. Copying with memcpy puts no
// alignment demand on out.
template <class T> bool storeInteger(std::int64_t v, void* out) {
    const bool fits = v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
    const T t = static_cast<T>(v);
    std::memcpy(out, &t, sizeof t);
    return fits;
}

// Integers beyond 2^53 may be rounded here, so callers that promise exactness must check
// separately.
double asDouble(const __CFNumber* n) {
    return n->isFloat ? n->d : static_cast<double>(n->i);
}
} // namespace

const CFBooleanRef kCFBooleanTrue = &sTrue;
const CFBooleanRef kCFBooleanFalse = &sFalse;

CFTypeID CFBooleanGetTypeID(void) {
    return cf::kBooleanTypeID;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    auto* b = cf::as<const __CFBoolean>(boolean, cf::kBooleanTypeID);
    return b && b->value;
}

bool __CFNumber::cfEqual(const __CFRuntimeBase* other) const {
    auto* o = static_cast<const __CFNumber*>(other);
    // Two integers are compared directly; only a pair involving a double needs the conversion in
    // CFNumberCompare.
    if (!isFloat && !o->isFloat) return i == o->i;
    return CFNumberCompare(this, o, nullptr) == kCFCompareEqualTo;
}

CFHashCode __CFNumber::cfHash() const {
    // Equal values hash alike whatever their kind: integral doubles hash as integers.
    if (!isFloat) return static_cast<CFHashCode>(i);
    // The bound lies below 2^63, about 9.223e18, so the cast is defined. 2.0 hashes as the integer
    // 2 and -0.0 as 0, while 2.5, NaN and the infinities go on to the byte hash.
    if (d == std::trunc(d) && std::fabs(d) < 9.2e18)
        return static_cast<CFHashCode>(static_cast<std::int64_t>(d));
    return cf::hashBytes(&d, sizeof d);
}

CFTypeID CFNumberGetTypeID(void) {
    return cf::kNumberTypeID;
}

// The type says how many bytes to read from valuePtr and how to interpret them. The value is then
// widened to int64 or double and the original type is forgotten.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
    if (valuePtr == nullptr) return nullptr;
    auto* n = new __CFNumber();
    if (const int bytes = integerBytes(theType)) {
        switch (bytes) {
        case 1:
            // NOLINTNEXTLINE(bugprone-signed-char-misuse): the 8-bit number type is signed
            n->i = *static_cast<const std::int8_t*>(valuePtr);
            break;
        case 2:
            n->i = *static_cast<const std::int16_t*>(valuePtr);
            break;
        case 4:
            n->i = *static_cast<const std::int32_t*>(valuePtr);
            break;
        default:
            n->i = *static_cast<const std::int64_t*>(valuePtr);
            break;
        }
    } else if (const int fb = floatBytes(theType)) {
        n->isFloat = true;
        n->d =
            fb == 4 ? *static_cast<const float*>(valuePtr) : *static_cast<const double*>(valuePtr);
    } else {
        // A type in neither table is refused, and the object allocated above must be freed first.
        delete n;
        return nullptr;
    }
    return n;
}

// True means the value was stored without loss. For a known type the output is written even when
// the result is false, so a caller may still use the approximation; a null pointer, a non-number
// or an unknown type writes nothing.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    auto* n = cf::as<const __CFNumber>(number, cf::kNumberTypeID);
    if (!n || valuePtr == nullptr) return false;
    if (const int bytes = integerBytes(theType)) {
        std::int64_t v = n->i;
        bool exact = true;
        if (n->isFloat) {
            // NaN has no integer counterpart and casting it is undefined, so it becomes 0 and is
            // reported as inexact.
            if (std::isnan(n->d)) {
                v = 0;
                exact = false;
            } else if (n->d >= 9223372036854775807.0) {
                // The literal in the test rounds to 2^63 as a double, hence "at or above": that is
                // the first double that does not fit in int64. Larger values are clamped to the
                // maximum.
                v = std::numeric_limits<std::int64_t>::max();
                exact = false;
            } else if (n->d < -9223372036854775808.0) {
                // Here the test is strictly "below", because -2^63 is itself a valid int64.
                v = std::numeric_limits<std::int64_t>::min();
                exact = false;
            } else {
                // The cast drops the fraction and the comparison detects it: 2.75 gives 2 and
                // inexact, 2.0 gives 2 and exact.
                v = static_cast<std::int64_t>(n->d);
                exact = static_cast<double>(v) == n->d;
            }
        }
        bool fits;
        switch (bytes) {
        case 1:
            fits = storeInteger<std::int8_t>(v, valuePtr);
            break;
        case 2:
            fits = storeInteger<std::int16_t>(v, valuePtr);
            break;
        case 4:
            fits = storeInteger<std::int32_t>(v, valuePtr);
            break;
        default:
            fits = storeInteger<std::int64_t>(v, valuePtr);
            break;
        }
        // Both steps must be lossless: the double to int64 conversion and the narrowing to the
        // requested size.
        return exact && fits;
    }
    if (const int fb = floatBytes(theType)) {
        // For an integer the cast back shows whether rounding occurred. 2^53 + 1 becomes 2^53 as a
        // double, so it is written but reported as inexact.
        const double d = asDouble(n);
        // 2^63 is the first double past int64; below it the cast back is defined.
        const bool exact =
            n->isFloat || (d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == n->i);
        if (fb == 4) {
            // Narrowing to float is checked by widening again: 0.5 survives, 0.1 does not. NaN is
            // exempted below because it never equals itself.
            const float f = static_cast<float>(d);
            std::memcpy(valuePtr, &f, sizeof f);
            return exact && (std::isnan(d) || static_cast<double>(f) == d);
        }
        std::memcpy(valuePtr, &d, sizeof d);
        return exact;
    }
    return false;
}

// Reports how the number is stored, not the type it was created with: a number made from an 8-bit
// integer answers SInt64, one made from a float answers Float64.
CFNumberType CFNumberGetType(CFNumberRef number) {
    auto* n = cf::as<const __CFNumber>(number, cf::kNumberTypeID);
    if (!n) return 0;
    return n->isFloat ? kCFNumberFloat64Type : kCFNumberSInt64Type;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    auto* n = cf::as<const __CFNumber>(number, cf::kNumberTypeID);
    return n && n->isFloat;
}

CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void*) {
    auto* a = cf::as<const __CFNumber>(number, cf::kNumberTypeID);
    auto* b = cf::as<const __CFNumber>(otherNumber, cf::kNumberTypeID);
    // A reference that is not a number sorts before any number, and two such references count as
    // equal.
    if (!a || !b) return a ? kCFCompareGreaterThan : (b ? kCFCompareLessThan : kCFCompareEqualTo);
    // Integers stay integers here, so neighbouring values beyond 2^53 remain distinct.
    if (!a->isFloat && !b->isFloat)
        return a->i < b->i ? kCFCompareLessThan
                           : (a->i > b->i ? kCFCompareGreaterThan : kCFCompareEqualTo);
    // long double holds every int64 exactly on x86; NaN sorts below everything else.
    const long double x = a->isFloat ? a->d : static_cast<long double>(a->i);
    const long double y = b->isFloat ? b->d : static_cast<long double>(b->i);
    const bool xn = std::isnan(x), yn = std::isnan(y);
    // Ordinary comparison with NaN is false in every direction. Treating two NaNs as equal gives a
    // consistent order, and through cfEqual lets a NaN number equal another one.
    if (xn || yn)
        return xn && yn ? kCFCompareEqualTo : (xn ? kCFCompareLessThan : kCFCompareGreaterThan);
    return x < y ? kCFCompareLessThan : (x > y ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

CFTypeID CFDateGetTypeID(void) {
    return cf::kDateTypeID;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) {
    return new __CFDate(at);
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate) {
    auto* d = cf::as<const __CFDate>(theDate, cf::kDateTypeID);
    // 0.0 is also a valid time, so callers that must tell the cases apart have to check the type
    // first.
    return d ? d->time : 0.0;
}
