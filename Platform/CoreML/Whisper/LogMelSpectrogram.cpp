/*
 * Turns a fixed-length audio window into a matrix of scaled log10 energies, one row per mel band
 * and one column per frame. The constructor prepares the window, the roots of unity and the
 * trimmed mel weights, which compute() only reads. Frames go through in batches, one frame per
 * lane: windowed, packed into a half-length complex transform, unpacked to a power spectrum and
 * summed into bands. The clamp depends on the largest value of all batches, so it is a second
 * parallel pass.
 */
#include "Platform/CoreML/Whisper/LogMelSpectrogram.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Platform/Runtime/WorkerPool.hpp"

#include <algorithm>
#include <array>
#include <complex>
#include <iterator>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace platform {

namespace {

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double kLinearStep = 200.0 / 3.0;
constexpr double kLogStartHz = 1000.0;
// 1000 / (200 / 3) = 15, the mel at which the linear and logarithmic parts meet.
constexpr double kLogStartMel = kLogStartHz / kLinearStep;

double logStep()
{
    // 27 mels span a factor of 6.4, so 6400 Hz lies at mel 15 + 27 = 42.
    return std::log(6.4) / 27.0;
}

double hertzToMel(double hertz)
{
    return hertz < kLogStartHz ? hertz / kLinearStep : kLogStartMel + std::log(hertz / kLogStartHz) / logStep();
}

// Inverse of hertzToMel(); both switch branches at the same point, 1000 Hz or mel 15, so a round
// trip stays on one formula.
double melToHertz(double mel)
{
    return mel < kLogStartMel ? mel * kLinearStep : kLogStartHz * std::exp(logStep() * (mel - kLogStartMel));
}

std::size_t reflect(std::ptrdiff_t index, std::size_t length)
{
    // Single reflection without repeating the edge sample; the pad (200) is far shorter
    // than any window.
    if (index < 0) return static_cast<std::size_t>(-index);
    const auto last = static_cast<std::ptrdiff_t>(length) - 1;
    // With a length of 1000, index 1001 reads sample 2 · 999 - 1001 = 997, and on the other side
    // index -3 reads sample 3.
    if (index > last) return static_cast<std::size_t>(2 * last - index);
    return static_cast<std::size_t>(index);
}

// Frames transformed together, one per vector lane.
constexpr std::size_t kLanes = 16;
// Log-mel values per chunk of the final clamp.
constexpr std::size_t kClampGrain = 16384;
// The complex transform's length, 200 = 5·5·2·2·2, split in this order.
constexpr std::array<std::size_t, 5> kRadices{5, 5, 2, 2, 2};
// Sizes the scratch array in transform(), so it must not be smaller than any entry of kRadices.
constexpr std::size_t kLargestRadix = 5;

// One point of the complex transform for every frame of a batch.
struct LanePoint {
    std::array<float, kLanes> re;
    std::array<float, kLanes> im;
};
using LanePoints = std::array<LanePoint, LogMelSpectrogram::kFftSize / 2>;
using Roots = std::array<std::complex<float>, LogMelSpectrogram::kFftSize / 2>;

// sum += point · root
void addRotated(LanePoint& sum, const LanePoint& point, std::complex<float> root)
{
    const float c = root.real();
    const float s = root.imag();
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        // sum and point must be different objects, because the next line still needs the old
        // point.re.
        sum.re[lane] += point.re[lane] * c - point.im[lane] * s;
        sum.im[lane] += point.re[lane] * s + point.im[lane] * c;
    }
}

// out[k] = Σ_j in[j·stride] · e^(-2πi·jk/n) for k < n, n the product of kRadices from `level` on:
// a mixed-radix decimation in time, each level combining its radix's sub-transforms in place.
void transform(const LanePoint* in, std::size_t stride, LanePoint* out, std::size_t n, std::size_t level,
               const Roots& roots)
{
    // The radices multiply to the full length, so n reaches 1 just as level runs off the end of
    // kRadices, which is then not read.
    if (n == 1) {
        *out = *in;
        return;
    }
    const std::size_t radix = kRadices[level];
    // At the top level n = 200, radix = 5 and m = 40: sub-transform q reads every fifth point
    // starting at q and fills out[40q] to out[40q + 39].
    const std::size_t m = n / radix;
    for (std::size_t q = 0; q < radix; ++q)
        transform(in + q * stride, stride * radix, out + q * m, m, level + 1, roots);
    // e^(-2πi·j/n) is roots[j·step].
    const std::size_t step = roots.size() / n;
    // Holds the rotated inputs of one butterfly, because its results overwrite the same slots of
    // out that they came from.
    std::array<LanePoint, kLargestRadix> twiddled;
    for (std::size_t k = 0; k < m; ++k) {
        for (std::size_t q = 0; q < radix; ++q) {
            twiddled[q] = LanePoint{};
            addRotated(twiddled[q], out[q * m + k], roots[(q * k * step) % roots.size()]);
        }
        // A plain transform of radix points. Root indexes wrap because the roots are periodic: at
        // the top level q = s = 4 gives 4 · 4 · 40 = 640, which wraps to 40, a fifth of a turn.
        for (std::size_t s = 0; s < radix; ++s) {
            LanePoint sum{};
            for (std::size_t q = 0; q < radix; ++q)
                addRotated(sum, twiddled[q], roots[(q * s * m * step) % roots.size()]);
            out[k + s * m] = sum;
        }
    }
}

// The power spectrum [kBins, kLanes] of real frames whose even and odd samples were transformed
// as the real and imaginary parts of `spectrum`: X[k] = E[k] - i·e^(-2πi·k/kFftSize)·O[k], with
// E and O the transforms of the even and odd samples taken apart from Z[k] and conj(Z[kHalf - k]).
std::array<float, LogMelSpectrogram::kBins * kLanes>
realPower(const LanePoints& spectrum, const std::array<std::complex<float>, LogMelSpectrogram::kBins>& halfRoots)
{
    constexpr std::size_t half = LogMelSpectrogram::kFftSize / 2;
    std::array<float, LogMelSpectrogram::kBins * kLanes> power;
    for (std::size_t k = 0; k < LogMelSpectrogram::kBins; ++k) {
        // The transform repeats after half points, so bins 0 and half both combine point 0 with
        // itself.
        const LanePoint& a = spectrum[k % half];
        const LanePoint& b = spectrum[(half - k) % half];
        const float c = halfRoots[k].real();
        const float s = halfRoots[k].imag();
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const float evenRe = 0.5f * (a.re[lane] + b.re[lane]);
            const float evenIm = 0.5f * (a.im[lane] - b.im[lane]);
            // These two are half of Z[k] - conj(Z[half - k]), which still carries a factor i; the
            // -i worked into re and im below cancels it.
            const float oddRe = 0.5f * (a.re[lane] - b.re[lane]);
            const float oddIm = 0.5f * (a.im[lane] + b.im[lane]);
            const float re = evenRe + c * oddIm + s * oddRe;
            const float im = evenIm - c * oddRe + s * oddIm;
            power[k * kLanes + lane] = re * re + im * im;
        }
    }
    return power;
}

} // namespace

// Places melBins + 2 edges evenly on the mel scale from 0 to half the sample rate. Triangle m
// rises from edge m to edge m + 1 and falls to edge m + 2, so each one overlaps its neighbours.
std::vector<float> LogMelSpectrogram::slaneyFilters(std::size_t melBins)
{
    const double maxMel = hertzToMel(static_cast<double>(speechSampleRate) / 2.0);
    std::vector<double> edges(melBins + 2);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        edges[i] = melToHertz(maxMel * static_cast<double>(i) / static_cast<double>(melBins + 1));
    }
    std::vector<float> filters(melBins * kBins);
    for (std::size_t m = 0; m < melBins; ++m) {
        const double lower = edges[m];
        const double centre = edges[m + 1];
        const double upper = edges[m + 2];
        // Gives each triangle an area of 1 over frequency: one 200 Hz wide peaks at 0.01, so wide
        // high bands do not outweigh narrow low ones.
        const double norm = 2.0 / (upper - lower);
        for (std::size_t k = 0; k < kBins; ++k) {
            const double frequency =
                static_cast<double>(k) * static_cast<double>(speechSampleRate) / static_cast<double>(kFftSize);
            const double rising = (frequency - lower) / (centre - lower);
            const double falling = (upper - frequency) / (upper - centre);
            // Outside the triangle one slope is negative and the weight becomes exactly 0, which
            // the constructor relies on to trim the rows.
            filters[m * kBins + k] = static_cast<float>(std::max(0.0, std::min(rising, falling)) * norm);
        }
    }
    return filters;
}

LogMelSpectrogram::LogMelSpectrogram(std::size_t melBins, std::size_t sampleCount)
    : melBins_(melBins), sampleCount_(sampleCount)
{
    // The minimum length also keeps reflect() valid, since it folds an index back only once.
    if (sampleCount_ < kFftSize || sampleCount_ % kHop != 0) {
        throw std::invalid_argument("mel spectrogram window must be a multiple of 160 samples, at least 400");
    }
    for (std::size_t n = 0; n < kFftSize; ++n) {
        // Dividing by kFftSize rather than kFftSize - 1 makes this a periodic Hann window: it is 0
        // at n = 0 and 1 at n = kFftSize / 2, and its closing 0 would be the sample after the
        // last.
        window_[n] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / kFftSize));
    }
    const auto root = [](std::size_t j, std::size_t n) {
        // Each angle is computed directly in double and narrowed at the end, so no rounding error
        // builds up along the table.
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
        return std::complex<float>(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
    };
    for (std::size_t j = 0; j < kHalf; ++j) roots_[j] = root(j, kHalf);
    for (std::size_t k = 0; k < kBins; ++k) halfRoots_[k] = root(k, kFftSize);
    const auto filters = slaneyFilters(melBins);
    bands_.resize(melBins);
    for (std::size_t m = 0; m < melBins; ++m) {
        const float* row = filters.data() + m * kBins;
        const auto nonZero = [](float weight) { return weight != 0.0f; };
        // Keeps the span from the first to the last non-zero weight: a row 0, 0, 0.2, 0.5, 0.1, 0
        // gives firstBin 2 and three weights. A row of zeros gives an empty band.
        const auto first = std::find_if(row, row + kBins, nonZero);
        const auto last =
            std::find_if(std::make_reverse_iterator(row + kBins), std::make_reverse_iterator(first), nonZero).base();
        bands_[m] = Band{.firstBin = static_cast<std::size_t>(first - row), .weights = std::vector<float>(first, last)};
    }
}

// Fills columns first to first + count - 1 of mel and returns the largest value written there.
// Batches own separate columns, so parallel calls need no lock. count must be between 1 and
// kLanes.
float LogMelSpectrogram::computeBatch(const float* audio, std::size_t first, std::size_t count, float* mel) const
{
    // Frame f's samples 2n and 2n + 1, windowed, as the real and imaginary parts of point n.
    LanePoints input;
    constexpr std::size_t pad = kFftSize / 2;
    for (std::size_t n = 0; n < kHalf; ++n) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            // A short batch repeats its last frame in the spare lanes, which keeps every read
            // within the audio: with count 3, lanes 3 to 15 all take frame first + 2.
            const std::size_t frame = first + std::min(lane, count - 1);
            // Centres frame f on sample f · kHop: with a hop of 160 and a pad of 200, frame 0
            // starts at -200 and frame 1 at -40, and reflect() supplies the samples before 0.
            const auto start = static_cast<std::ptrdiff_t>(frame * kHop + 2 * n) - static_cast<std::ptrdiff_t>(pad);
            input[n].re[lane] = window_[2 * n] * audio[reflect(start, sampleCount_)];
            input[n].im[lane] = window_[2 * n + 1] * audio[reflect(start + 1, sampleCount_)];
        }
    }
    LanePoints spectrum;
    transform(input.data(), 1, spectrum.data(), kHalf, 0, roots_);
    const std::array<float, kBins* kLanes> power = realPower(spectrum, halfRoots_);

    float largest = -std::numeric_limits<float>::infinity();
    const std::size_t frames = frameCount();
    for (std::size_t m = 0; m < melBins_; ++m) {
        const Band& band = bands_[m];
        std::array<float, kLanes> sum{};
        for (std::size_t i = 0; i < band.weights.size(); ++i) {
            const float* bin = power.data() + (band.firstBin + i) * kLanes;
            for (std::size_t lane = 0; lane < kLanes; ++lane) sum[lane] += band.weights[i] * bin[lane];
        }
        // Stops at count, as the spare lanes hold repeats whose columns would belong to no frame
        // of this batch.
        for (std::size_t lane = 0; lane < count; ++lane) {
            // The lower limit keeps silence, or an empty band, from giving log10(0); it comes out
            // as -10.
            const float value = std::log10(std::max(sum[lane], 1e-10f));
            mel[m * frames + first + lane] = value;
            largest = std::max(largest, value);
        }
    }
    return largest;
}

std::vector<float> LogMelSpectrogram::compute(const float* audio) const
{
    const std::size_t frames = frameCount();
    // Rounds up: 3000 frames make 188 batches of 16, the last with 8 frames.
    const std::size_t batches = (frames + kLanes - 1) / kLanes;
    std::vector<float> mel(melBins_ * frames);
    // One slot per batch lets the workers record their maxima without sharing a variable.
    std::vector<float> largest(batches); // per batch
    auto& pool = WorkerPool::shared();
    pool.parallelFor(batches, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b < end; ++b) {
            largest[b] = computeBatch(audio, b * kLanes, std::min(kLanes, frames - b * kLanes), mel.data());
        }
    });
    // Limits the range to 8 decades below the loudest value. With a maximum of 1.5 the floor is
    // -6.5, and the scaling below maps the two to 1.375 and -0.625.
    const float floor = *std::max_element(largest.begin(), largest.end()) - 8.0f;
    pool.parallelFor(mel.size(), kClampGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) mel[i] = (std::max(mel[i], floor) + 4.0f) / 4.0f;
    });
    return mel;
}

} // namespace platform
