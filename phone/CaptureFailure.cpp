/*
 * Turns a capture failure into text in two forms: a fixed identifier equal to the enumerator's
 * name, and a full sentence for the user that names the source's path. Both functions are plain
 * switches that keep no state, and a new enumerator needs a case in each.
 */
#include "phone/CaptureFailure.h"

namespace tavlo {

// Returns string literals, so the caller may keep the pointer and must not free it. The spelling
// follows the enumerator, so renaming one means changing its string too.
const char* describe(CaptureFailure failure) {
    switch (failure) {
    case CaptureFailure::noCamera:
        return "noCamera";
    case CaptureFailure::cameraNotAllowed:
        return "cameraNotAllowed";
    case CaptureFailure::cameraBusy:
        return "cameraBusy";
    case CaptureFailure::cameraUnopenable:
        return "cameraUnopenable";
    case CaptureFailure::notAVideoDevice:
        return "notAVideoDevice";
    case CaptureFailure::notACaptureDevice:
        return "notACaptureDevice";
    case CaptureFailure::noStreaming:
        return "noStreaming";
    case CaptureFailure::noUsableFormat:
        return "noUsableFormat";
    case CaptureFailure::formatRefused:
        return "formatRefused";
    case CaptureFailure::noBuffers:
        return "noBuffers";
    case CaptureFailure::buffersUnusable:
        return "buffersUnusable";
    case CaptureFailure::cameraWouldNotStart:
        return "cameraWouldNotStart";
    case CaptureFailure::mjpegUnsupported:
        return "mjpegUnsupported";
    case CaptureFailure::fileUnreadable:
        return "fileUnreadable";
    case CaptureFailure::fileWithoutVideo:
        return "fileWithoutVideo";
    case CaptureFailure::fileUndecodable:
        return "fileUndecodable";
    case CaptureFailure::audioFileUnreadable:
        return "audioFileUnreadable";
    case CaptureFailure::audioFileUnsupported:
        return "audioFileUnsupported";
    case CaptureFailure::noMicrophone:
        return "noMicrophone";
    }
    // Reached only by a value outside the enumeration. With no default label in the switch, a
    // compiler that warns about unhandled enumerators can point out a forgotten case.
    return "unknown";
}

// The path goes into the sentence exactly as given, without quotes or escaping: cameraBusy with
// /dev/video0 gives "Cannot open the camera /dev/video0: another program is using it." An empty
// path leaves a gap in the sentence.
std::string captureFailureText(CaptureFailure failure, const std::string& path) {
    switch (failure) {
    case CaptureFailure::noCamera:
        return "No camera at " + path + ".";
    case CaptureFailure::cameraNotAllowed:
        return "Cannot open the camera " + path + ": this user may not use it (is it in the video group?).";
    case CaptureFailure::cameraBusy:
        return "Cannot open the camera " + path + ": another program is using it.";
    case CaptureFailure::cameraUnopenable:
        return "Cannot open the camera " + path + ".";
    case CaptureFailure::notAVideoDevice:
        return "The camera " + path + " is not a video device.";
    case CaptureFailure::notACaptureDevice:
        return "The camera " + path + " does not capture video (is another program producing into it?).";
    case CaptureFailure::noStreaming:
        return "The camera " + path + " does not support streaming.";
    case CaptureFailure::noUsableFormat:
        return "The camera " + path + " offers no picture format we can read.";
    case CaptureFailure::formatRefused:
        return "The camera " + path + " refused its format.";
    case CaptureFailure::noBuffers:
        return "The camera " + path + " gave no capture buffers.";
    case CaptureFailure::buffersUnusable:
        return "The camera " + path + " gave capture buffers that could not be used.";
    case CaptureFailure::cameraWouldNotStart:
        return "The camera " + path + " would not start.";
    case CaptureFailure::mjpegUnsupported:
        return "The camera " + path + " sends MJPEG, which this FFmpeg cannot decode.";
    // FileSource reports this both when the file does not open and when its stream information
    // cannot be read.
    case CaptureFailure::fileUnreadable:
        return "Cannot read the video file " + path + ".";
    // Covers a file without a video stream as well as one whose decoder is absent or will not
    // open.
    case CaptureFailure::fileWithoutVideo:
        return "Cannot play the video file " + path + ": it holds no video that can be decoded.";
    // Differs from the case above in that the decoder did open, but the first picture never came
    // out of it.
    case CaptureFailure::fileUndecodable:
        return "Cannot play the video file " + path + ": no picture could be decoded.";
    case CaptureFailure::audioFileUnreadable:
        return "Cannot read the sound file " + path + ".";
    case CaptureFailure::audioFileUnsupported:
        // The formats named here are only words; they have to be kept in step with what the sound
        // file reader accepts.
        return "Cannot play the sound file " + path +
               ": it is not a WAV file of 48 kHz samples (16-bit or 32-bit float, mono or stereo).";
    case CaptureFailure::noMicrophone:
        return "Cannot open the microphone " + path + " (is PipeWire running?).";
    }
    return "Cannot capture from " + path + ".";
}

} // namespace tavlo
