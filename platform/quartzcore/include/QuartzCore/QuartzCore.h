// The layer system: layers, text and shape layers, transactions, and the cairo renderer.
#pragma once

#include <CoreGraphics/CoreGraphics.h>
#include <QuartzCore/CABase.h>
#include <QuartzCore/CALayer.h>
#include <QuartzCore/CALayerRender.h>
#include <QuartzCore/CAShapeLayer.h>
#include <QuartzCore/CATextLayer.h>
#include <QuartzCore/CATransaction.h>
