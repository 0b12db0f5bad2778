#pragma once

namespace tavlo {

// Which line the window's message shows, so that the model and the programs around it act on the kind
// of a message, never on its words.
enum class Notice {
    none,             // no message
    invalidLink,      // the pasted text is no link
    looking,          // looking for a saved phone
    notFound,         // no saved phone answered in time
    authenticated,    // the phone proved the token; its camera has not started
    waiting,          // the stream is up; no picture yet
    streamError,      // the stream client's own words for why the connection ended
    linkRefused,      // a phone reached by link refused the token
    phoneRefused,     // a saved phone refused this computer
    linkLost,         // a phone reached by link could not be reached again
    phoneLost,        // a saved phone could not be reached again
    phonesUnreadable, // the keyring did not give the saved phones in time
    phonesUnsaved,    // the keyring did not take the phones
};

} // namespace tavlo
