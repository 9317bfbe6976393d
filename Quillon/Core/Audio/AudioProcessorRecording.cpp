// The recorded-buffer bookkeeping of AudioProcessor.
#include "Quillon/Core/Audio/AudioProcessor.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "BrackenCore/Describe.hpp"
#include "BrackenCore/Logging.hpp"

namespace quillon {

namespace {

// Feeds the debug line at the end of processBuffer. The entry passed there is a local copy, so no
// lock is needed while formatting it.
std::string describeEntry(const AudioProcessor::EnergyEntry& entry)
{
    return "(rel: " + bracken::describe(entry.rel) + ", avg: " + bracken::describe(entry.avg) +
           ", max: " + bracken::describe(entry.max) + ", min: " + bracken::describe(entry.min) + ")";
}

} // namespace

// Returns a full copy made under the lock, so the caller's array stays as it was while later
// buffers are appended. The cost grows with the recording; audioSampleCount() answers the size
// question without copying.
std::vector<float> AudioProcessor::audioSamples() const
{
    const std::lock_guard lock(mutex_);
    return audioSamples_;
}

std::int64_t AudioProcessor::audioSampleCount() const
{
    const std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(audioSamples_.size());
}

// Drops the oldest samples and leaves the newest `keepingLast`: with 5 samples and keepingLast 2,
// the first 3 are erased. Zero empties the list. The entries in audioEnergy_ are not trimmed, so
// afterwards they may cover more audio than the samples do.
void AudioProcessor::purgeAudioSamples(std::int64_t keepingLast)
{
    if (keepingLast < 0) throw std::invalid_argument("Cannot keep a negative number of samples");
    const std::lock_guard lock(mutex_);
    const auto keep = static_cast<std::uint64_t>(keepingLast);
    // Besides skipping needless work, this keeps `end() - keep` below from pointing before the
    // first sample.
    if (audioSamples_.size() <= keep) return;
    audioSamples_.erase(audioSamples_.begin(),
                        audioSamples_.end() - static_cast<std::ptrdiff_t>(keep));
}

std::vector<float> AudioProcessor::relativeEnergy() const
{
    const std::lock_guard lock(mutex_);
    std::vector<float> energies;
    energies.reserve(audioEnergy_.size());
    for (const auto& entry : audioEnergy_) energies.push_back(entry.rel);
    return energies;
}

std::int64_t AudioProcessor::relativeEnergyWindow() const
{
    const std::lock_guard lock(mutex_);
    return relativeEnergyWindow_;
}

// Takes the value unchecked; zero or a negative one turns off the periodic debug line in
// processBuffer.
void AudioProcessor::setRelativeEnergyWindow(std::int64_t window)
{
    const std::lock_guard lock(mutex_);
    relativeEnergyWindow_ = window;
}

std::vector<AudioProcessor::EnergyEntry> AudioProcessor::audioEnergy() const
{
    const std::lock_guard lock(mutex_);
    return audioEnergy_;
}

void AudioProcessor::setAudioBufferCallback(BufferCallback callback)
{
    const std::lock_guard lock(mutex_);
    audioBufferCallback_ = std::move(callback);
}

std::int64_t AudioProcessor::minBufferLength() const
{
    const std::lock_guard lock(mutex_);
    return minBufferLength_;
}

void AudioProcessor::setMinBufferLength(std::int64_t length)
{
    const std::lock_guard lock(mutex_);
    minBufferLength_ = length;
}

bool AudioProcessor::isInputSuppressed() const
{
    const std::lock_guard lock(mutex_);
    return isInputSuppressed_;
}

void AudioProcessor::setInputSuppressed(bool suppressed)
{
    const std::lock_guard lock(mutex_);
    isInputSuppressed_ = suppressed;
}

// The flag is read through its locking accessor, so mutex_ is already released again while the
// samples are zeroed in place.
void AudioProcessor::suppressInputIfNeeded(std::span<float> samples) const
{
    if (isInputSuppressed()) std::fill(samples.begin(), samples.end(), 0.0f);
}

// Appends one buffer and its energy entry under a single lock, so readers don't find the samples
// without their entry. The callback, the count and the log interval are copied out to locals for
// use after the lock is released.
void AudioProcessor::processBuffer(const std::vector<float>& buffer)
{
    // The measures need no lock; only the lists and settings do.
    const Energy energy = calculateEnergy(buffer);
    BufferCallback callback;
    EnergyEntry entry;
    std::size_t sampleCount = 0;
    std::int64_t logEvery = 0;
    {
        const std::lock_guard lock(mutex_);
        audioSamples_.insert(audioSamples_.end(), buffer.begin(), buffer.end());
        const std::size_t recent = std::min(audioEnergy_.size(), energyReferenceBuffers);
        // The reference is the lowest average among the latest entries: averages of 0.02, 0.01 and
        // 0.03 give 0.01. The first buffer has no earlier entry, so infinity is passed on. The new
        // entry is pushed only afterwards and so is not part of its own reference.
        float reference = std::numeric_limits<float>::infinity();
        for (auto it = audioEnergy_.end() - static_cast<std::ptrdiff_t>(recent); it != audioEnergy_.end(); ++it) {
            reference = std::min(reference, it->avg);
        }
        entry = {.rel = calculateRelativeEnergy(buffer, reference), .avg = energy.avg, .max = energy.max,
                 .min = energy.min};
        audioEnergy_.push_back(entry);
        callback = audioBufferCallback_;
        sampleCount = audioSamples_.size();
        const bool positive = minBufferLength_ > 0 && relativeEnergyWindow_ > 0;
        // Dividing the maximum first shows whether the product fits, without computing an
        // overflowing one. If it doesn't fit, logEvery stays 0 and nothing is logged.
        if (positive && minBufferLength_ <= std::numeric_limits<std::int64_t>::max() / relativeEnergyWindow_) {
            logEvery = minBufferLength_ * relativeEnergyWindow_;
        }
    }
    // Runs without mutex_ held, so the callback can call the locking accessors of this object.
    if (callback) callback(buffer);
    // Only an exact multiple logs: with a minimum length of 1600 and a window of 20, that is at
    // 32000, 64000 and so on. The test for a positive interval also prevents a modulo by zero.
    if (logEvery > 0 && sampleCount % static_cast<std::size_t>(logEvery) == 0) {
        bracken::Logging::debug("Current audio size: " + std::to_string(sampleCount) + " samples, most recent buffer: " +
                                std::to_string(buffer.size()) + " samples, most recent energy: " + describeEntry(entry));
    }
}

} // namespace quillon
