/*
 * Plays a video file in an endless loop as a capture source. The constructor opens the file and
 * decodes the first picture into frame_; each capture waits for the pacer, decodes the next
 * picture except on the first call, and scales it into the caller's planes. The file's own
 * timestamps are not used, so a 60 fps file paced at 30 fps plays at half speed.
 */
#include "phone/FileSource.h"

#include "TavloCore/Clock.h"
#include "TavloCore/Error.h"
#include "TavloCore/Thread.h"
#include "phone/CaptureFailure.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace tavlo {

FileSource::FileSource(const std::string& path, int fps) : path_(path), pacer_(fps) {
    // On failure this frees the context itself and leaves format_ null, so nothing needs releasing
    // yet.
    int result = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
    if (result < 0)
        fail(CaptureFailure::fileUnreadable);
    auto refuse = [&](CaptureFailure failure) {
        release(); // the constructor does not finish, so no destructor will run
        fail(failure);
    };
    if (avformat_find_stream_info(format_, nullptr) < 0)
        refuse(CaptureFailure::fileUnreadable);
    const AVCodec* decoder = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_ < 0 || !decoder)
        refuse(CaptureFailure::fileWithoutVideo);
    codec_ = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec_, format_->streams[stream_]->codecpar);
    // A file is read ahead of its pacing, so the delay of frame threads costs nothing here, while one
    // thread cannot keep up with a high-rate 1080p file.
    codec_->thread_count = usableCores();
    codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(codec_, decoder, nullptr) < 0)
        refuse(CaptureFailure::fileWithoutVideo);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    // Decoding one picture now makes an undecodable file fail at opening, and gives the first
    // capture its picture.
    if (!decodeNext())
        refuse(CaptureFailure::fileUndecodable);
}

FileSource::~FileSource() {
    release();
}

// Also runs on a half-built object: the FFmpeg free functions accept null members. They reset the
// pointers they are given, except sws_freeContext, hence the assignment by hand.
void FileSource::release() {
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
}

bool FileSource::decodeNext() {
    // Reaching the end once is normal. A second end within one call means that a whole pass from
    // the start gave no picture, so the loop stops instead of spinning forever.
    for (int rewinds = 0; rewinds < 2;) {
        int result = avcodec_receive_frame(codec_, frame_);
        if (result == 0)
            return true;
        if (result == AVERROR_EOF) {
            // End of the file: play it again from the start.
            av_seek_frame(format_, stream_, 0, AVSEEK_FLAG_BACKWARD);
            // After draining, the decoder takes no new packets until it is flushed.
            avcodec_flush_buffers(codec_);
            ++rewinds;
            continue;
        }
        if (result != AVERROR(EAGAIN))
            return false;
        result = av_read_frame(format_, packet_);
        if (result < 0) {
            // Any read error counts as the end of the file. The held pictures come out first, then
            // AVERROR_EOF leads to the rewind.
            avcodec_send_packet(codec_, nullptr); // drain what the decoder still holds
            continue;
        }
        if (packet_->stream_index == stream_)
            avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
    }
    return false;
}

std::optional<double> FileSource::capture(YuvPicture& picture) {
    // The first picture was decoded when the file was opened.
    if (pacer_.waitForNext() > 0 && !decodeNext())
        return std::nullopt;
    // Reuses the scaler while size and pixel format stay the same, and makes a new one when the
    // file changes them midway.
    scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, AVPixelFormat(frame_->format),
                                   picture.width(), picture.height(), AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
    if (!scaler_)
        return std::nullopt;
    uint8_t* planes[4] = {picture.plane(0), picture.plane(1), picture.plane(2), nullptr};
    int strides[4] = {picture.stride(0), picture.stride(1), picture.stride(2), 0};
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    return wallClockNow();
}

std::string FileSource::describe() const {
    return "video file " + path_ + " (" + std::to_string(codec_->width) + "x" +
           std::to_string(codec_->height) + ") at " + std::to_string(pacer_.fps()) + " fps";
}

} // namespace tavlo
