#pragma once

#include <string>

namespace tavlo {

// Why a capture source could not start. Thrown as Error<CaptureFailure> by the sources and worded for
// the user by captureFailureText alone.
enum class CaptureFailure {
    noCamera,             // nothing at the camera's path
    cameraNotAllowed,     // the camera exists but this user may not open it
    cameraBusy,           // another program holds the camera
    cameraUnopenable,     // any other failure to open it
    notAVideoDevice,      // the path is not a V4L2 device
    notACaptureDevice,    // it produces no video (an output device, or another program feeds it)
    noStreaming,          // it cannot stream
    noUsableFormat,       // none of its picture formats is one we read
    formatRefused,        // it refused the format we asked for
    noBuffers,            // it gave no capture buffers
    buffersUnusable,      // a capture buffer was lost, could not be mapped or was refused
    cameraWouldNotStart,  // streaming could not start
    mjpegUnsupported,     // it sends MJPEG and this FFmpeg has no MJPEG decoder
    fileUnreadable,       // the file cannot be opened or read
    fileWithoutVideo,     // the file holds no video stream that can be decoded
    fileUndecodable,      // the file's video could not be decoded
    audioFileUnreadable,  // the sound file cannot be opened or read
    audioFileUnsupported, // the sound file is not a WAV file of 48 kHz samples we read
    noMicrophone,         // the microphone could not be opened
};

const char* describe(CaptureFailure failure);

// The one sentence the user reads for `failure` of the source at `path`.
std::string captureFailureText(CaptureFailure failure, const std::string& path);

} // namespace tavlo
