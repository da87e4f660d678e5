// The dump: what the effect holds, what the view caches, what a host listener saw, and every
// layer of the view in drawing order with its model and presentation geometry and its style.
#include "host/editor/EditorSession.h"

#include "host/client/ParameterDump.h"
#include "host/files/AtomicFile.h"
#include "host/files/JsonWriter.h"

#include "engine/Parameters.h"

#include <AppKit/AppKit.h>
#include <OrvaneVrell/ViewState.h>

namespace vrell::editor {

namespace {

// A rectangle becomes four numbers in the order x, y, width, height.
void rect(JsonWriter& json, CGRect r) {
    json.numbers({r.origin.x, r.origin.y, r.size.width, r.size.height});
}

// A missing colour is written as null, which a reader can tell apart from a transparent one.
// Otherwise four components are read, so the colour has to have that many.
void colour(JsonWriter& json, CGColorRef c) {
    if (c == nullptr) {
        json.null();
        return;
    }
    const CGFloat* v = CGColorGetComponents(c);
    json.numbers({v[0], v[1], v[2], v[3]});
}

// Types outside the three handled here still get a name, so an unexpected event appears in the
// dump instead of vanishing from it.
const char* eventName(AudioUnitEventType type) {
    switch (type) {
    case kAudioUnitEvent_ParameterValueChange:
        return "change";
    case kAudioUnitEvent_BeginParameterChangeGesture:
        return "begin-gesture";
    case kAudioUnitEvent_EndParameterChangeGesture:
        return "end-gesture";
    default:
        return "other";
    }
}

// Writes one complete object: the geometry and style common to all layers first, then the fields
// of a text or shape layer, chosen by the layer's dynamic type. A layer of neither type simply
// lacks those keys.
void layer(JsonWriter& json, CALayer* l, size_t index) {
    json.beginObject();
    json.key("index").value(static_cast<double>(index));
    json.key("kind").value(l->kind());
    json.key("frame");
    rect(json, l->frame());
    json.key("presentationFrame");
    rect(json, l->presentationFrame());
    json.key("backgroundColor");
    colour(json, l->backgroundColor());
    json.key("cornerRadius").value(l->cornerRadius());
    json.key("contentsScale").value(l->contentsScale());
    if (auto* text = dynamic_cast<CATextLayer*>(l)) {
        json.key("string").value(text->string());
        json.key("font").value(text->font());
        json.key("fontSize").value(text->fontSize());
        json.key("foregroundColor");
        colour(json, text->foregroundColor());
        json.key("alignmentMode").value(text->alignmentMode());
    }
    if (auto* shape = dynamic_cast<CAShapeLayer*>(l)) {
        json.key("strokeColor");
        colour(json, shape->strokeColor());
        json.key("fillColor");
        colour(json, shape->fillColor());
        json.key("lineWidth").value(shape->lineWidth());
        json.key("lineJoin").value(shape->lineJoin());
        json.key("path");
        if (shape->path() == nullptr) {
            json.null();
        } else {
            std::vector<double> flat;
            // The lambda must not capture, because CGPathApply takes a plain function pointer; the
            // vector reaches it through the info argument. Only move and line elements add a
            // point, so other elements leave no trace in the output.
            CGPathApply(shape->path(), &flat, [](void* info, const CGPathElement* e) {
                if (e->type == kCGPathElementMoveToPoint ||
                    e->type == kCGPathElementAddLineToPoint) {
                    auto* out = static_cast<std::vector<double>*>(info);
                    out->push_back(e->points[0].x);
                    out->push_back(e->points[0].y);
                }
            });
            // Points as [x, y] pairs; the first one starts the path, the rest are lines.
            json.beginArray();
            // Six numbers give three pairs, at i = 0, 2 and 4. Writing i + 1 < size instead of i <
            // size - 1 matters for an empty path, where the unsigned subtraction would wrap; such
            // a path gives an empty array, not null.
            for (size_t i = 0; i + 1 < flat.size(); i += 2) {
                json.numbers({flat[i], flat[i + 1]});
            }
            json.endArray();
        }
    }
    json.endObject();
}

} // namespace

// Builds the whole document in memory and touches the file only at the end. Parts that do not
// exist are written as null or as an empty array rather than left out, so the top-level keys are
// the same with and without a view.
void EditorSession::writeDump(const std::string& path) const {
    JsonWriter json;
    json.beginObject();
    json.key("time").value(CFAbsoluteTimeGetCurrent());

    writeParameters(json, instance_->unit());

    json.key("uiParameter");
    if (state_ != nullptr) {
        std::vector<float> cached;
        // The position in the array is the parameter's identifier, so the loop covers every
        // identifier from 0 up without gaps.
        for (unsigned id = 0; id < kNumberOfParameters; ++id) {
            cached.push_back(state_->cachedParameterValue(id));
        }
        json.floats(cached);
    } else {
        json.null();
    }
    json.key("monitor").value(monitor());

    json.key("events").beginArray();
    for (const auto& e : events_) {
        json.beginObject();
        json.key("time").value(e.time);
        json.key("announced").value(e.announced);
        json.key("type").value(eventName(e.type));
        json.key("parameter").value(static_cast<double>(e.parameter));
        // Only a value change carries a value; gesture events mark a beginning or an end, and a
        // number there would mislead.
        if (e.type == kAudioUnitEvent_ParameterValueChange) {
            json.key("value").value(e.value);
        }
        json.endObject();
    }
    json.endArray();

    json.key("view");
    if (view_ != nullptr) {
        json.beginObject();
        json.key("bounds");
        rect(json, view_->bounds());
        json.key("backingScale").value(scale_);
        json.key("backgroundColor");
        // The view's root layer appears only through this colour; the layers array below holds its
        // sublayers.
        colour(json, view_->layer() ? view_->layer()->backgroundColor() : nullptr);
        json.endObject();
    } else {
        json.null();
    }

    json.key("layers").beginArray();
    if (view_ != nullptr && view_->layer() != nullptr) {
        const auto layers = view_->layer()->sublayers();
        for (size_t i = 0; i < layers.size(); ++i) {
            // Indices in the dump count from 1, so the first sublayer, at i = 0, is written as 1.
            layer(json, layers[i], i + 1);
        }
    }
    json.endArray();
    json.endObject();
    // An exception in any step above leaves an earlier file at this path untouched.
    writeTextFileAtomically(path, json.text());
}

} // namespace vrell::editor
