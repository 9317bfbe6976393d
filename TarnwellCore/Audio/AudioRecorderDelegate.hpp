#pragma once

namespace tarnwell {

class AudioRecorder;

// Hears the input level of a recording, on the main thread, about twelve times a second.
class AudioRecorderDelegate {
public:
    virtual ~AudioRecorderDelegate() = default;
    // `level` lies in 0...1.
    virtual void audioRecorderDidUpdateLevel(AudioRecorder& recorder, float level) = 0;
};

} // namespace tarnwell
