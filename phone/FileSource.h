#pragma once

#include "phone/CaptureSource.h"
#include "phone/FramePacer.h"

#include <string>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tavlo {

// A video file played in a loop at the output frame rate, scaled to the output size.
class FileSource : public CaptureSource {
public:
    // Throws Error<CaptureFailure> when the file cannot be opened or holds no decodable video.
    FileSource(const std::string& path, int fps);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::optional<double> capture(YuvPicture& picture) override;
    std::string describe() const override;

private:
    bool decodeNext(); // into frame_; false at a failure that rewinding does not cure
    void release();

    std::string path_;
    FramePacer pacer_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int stream_ = -1;
};

} // namespace tavlo
