#pragma once

#include "TarnwellCore/Models/ConfidenceLevel.hpp"
#include "TarnwellCore/Models/TranscriptionSegment.hpp"

#include <vector>

namespace tarnwell::ConfidenceAnalyzer {

// silent at 0.75 or more, soft at 0.6 or more, else swipe (also for NaN).
ConfidenceLevel analyze(double confidence);

// Geometric mean of the probabilities of every token of every segment, clamped to 0...1;
// 0 without tokens or when the mean is not a number.
double aggregateConfidence(const std::vector<TranscriptionSegment>& segments);

} // namespace tarnwell::ConfidenceAnalyzer
