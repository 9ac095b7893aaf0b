/*
 * Turns an error code into an HTML section of the request's page, with texts read from the
 * ErrorMsg section of the message catalogue file. report_error first fetches and prepares the
 * code's message, then write_section writes the header, message, explanation and troubleshooting
 * frames and the footer, and the administrator is notified last. Each catalogue text has its
 * expressions substituted, then its doubled markers undoubled; a frame text missing from the
 * catalogue falls back to a built-in default written as it stands. QuietVariables keeps the
 * engine's undefined-variable report off while the substitution runs.
 */
#include "engine/core/error_page.h"

#include <optional>

#include "engine/core/config.h"
#include "engine/core/notification.h"
#include "engine/platform/profile.h"
#include "engine/template/substitution.h"

namespace kivora {
namespace {

// The message text gets 512 as its substitution capacity; frame, explanation and troubleshooting
// texts get 2048.
constexpr std::size_t kMessageCapacity = 512;
constexpr std::size_t kTextCapacity = 2048;
constexpr std::string_view kCatalogueSection = "ErrorMsg";

constexpr std::string_view kDefaultHeader =
    "<HR><H2> Kivora&#153 Encountered Error(s) While Processing Request </H2><TABLE BORDER><TR><TD>\n";
constexpr std::string_view kDefaultMessageHeading = "<h3>Error Message:</h3><p>\n";
constexpr std::string_view kDefaultExplanationHeading = "<h3>Explanation:</h3><p>\n";
constexpr std::string_view kDefaultTroubleshootingHeading = "<h3>Troubleshooting Information:</h3><p>\n";
constexpr std::string_view kDefaultFooterStart = "\n</TD></TR></TABLE> Please inform the ";
constexpr std::string_view kSupportLink = "<A HREF=\"mailto:webmaster@localhost\">site administrator</A>";
constexpr std::string_view kDefaultFooterEnd =
    "that this error has occurred (be sure to include the contents of this page in your message to the "
    "administrator). <HR>\n";

// Empty optional when the key is absent from the ErrorMsg section, which lets callers choose a
// default or give up.
std::optional<std::string> catalogue_text(std::string_view key) {
    return platform::profile_get(catalogue_file_path(), kCatalogueSection, key);
}

// Substitutes and undoubles a catalogue text; false when an expression fails.
bool prepare(Engine& engine, std::string& text, std::size_t capacity) {
    // Substitution sees the doubled markers first; they become single only afterwards.
    if (!substitute_expressions(engine, false, text, capacity)) return false;
    undouble_markers(text);
    return true;
}

// Writes a frame text from the catalogue, or its built-in default.
bool write_frame(Engine& engine, std::string_view key, std::string_view fallback) {
    // A missing key writes the default verbatim, with no substitution or undoubling.
    std::optional<std::string> text = catalogue_text(key);
    if (!text) {
        engine.request.write(fallback);
        return true;
    }
    // On a failed expression nothing of this frame is written, and the caller stops the section.
    if (!prepare(engine, *text, kTextCapacity)) return false;
    engine.request.write(*text);
    return true;
}

bool write_footer(Engine& engine) {
    // Without a catalogue footer, the default footer is assembled from four pieces.
    std::optional<std::string> text = catalogue_text("00000footer");
    if (text) {
        if (!prepare(engine, *text, kTextCapacity)) return false;
        engine.request.write(*text);
        return true;
    }
    engine.request.write(kDefaultFooterStart);
    engine.request.write(kSupportLink);
    engine.request.write(" \n");
    engine.request.write(kDefaultFooterEnd);
    return true;
}

// The body of the section once the message is known; false on a failed expression.
bool write_section(Engine& engine, std::string_view code, const std::string& message,
                   std::string& explanation, std::string& troubleshooting) {
    CgiRequest& out = engine.request;
    // Frames and texts go out in a fixed order: header, message heading, "Error Code = <code>:
    // <message>", explanation heading and text, troubleshooting heading and text, footer.
    if (!write_frame(engine, "00000header", kDefaultHeader)) return false;
    if (!write_frame(engine, "00000c", kDefaultMessageHeading)) return false;
    out.write("Error Code = ");
    out.write(code);
    out.write(": ");
    out.write(message);
    if (!write_frame(engine, "00000e", kDefaultExplanationHeading)) return false;
    // Keys are the code plus a suffix, e.g. "12345" gives "12345e" and "12345t"; a missing text
    // becomes empty and is still written. The undoubled texts stay in the out-parameters for the
    // notification mail.
    explanation = catalogue_text(std::string(code) + "e").value_or(std::string());
    troubleshooting = catalogue_text(std::string(code) + "t").value_or(std::string());
    // Both texts are substituted before either is written, so a failure in the troubleshooting
    // text stops before the explanation text reaches the page.
    if (!substitute_expressions(engine, false, explanation, kTextCapacity) ||
        !substitute_expressions(engine, false, troubleshooting, kTextCapacity))
        return false;
    undouble_markers(explanation);
    out.write(explanation);
    if (!write_frame(engine, "00000t", kDefaultTroubleshootingHeading)) return false;
    undouble_markers(troubleshooting);
    out.write(troubleshooting);
    return write_footer(engine);
}

// Switches the undefined-variable report off and restores it on every way out.
class QuietVariables {
public:
    // saved_ holds the flag as it was, and the destructor puts it back on every return path,
    // including early failures.
    explicit QuietVariables(Engine& engine) : engine_(engine), saved_(engine.report_undefined) {
        engine.report_undefined = false;
    }
    ~QuietVariables() { engine_.report_undefined = saved_; }
    QuietVariables(const QuietVariables&) = delete;
    QuietVariables& operator=(const QuietVariables&) = delete;

private:
    Engine& engine_;
    bool saved_;
};

}  // namespace

// Pairs are taken left to right: "a##b" gives "a#b", and "###" gives "##", since the third '#' has
// no partner left.
void undouble_markers(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if ((text[i] == '#' || text[i] == '"') && i + 1 < text.size() && text[i + 1] == text[i]) ++i;
    }
    text = std::move(out);
}

bool report_error(Engine& engine, std::string_view code) {
    // Set before the lookup, so even an unknown code marks the request as having had an error.
    engine.error_reported = true;
    std::optional<std::string> message = catalogue_text(std::string(code) + "c");
    // An unknown code writes nothing at all.
    if (!message) return false;

    std::string explanation, troubleshooting;
    {
        QuietVariables quiet(engine);
        // The message is prepared before any output, so a failed message expression leaves the
        // page untouched.
        if (!prepare(engine, *message, kMessageCapacity)) return false;
        if (!write_section(engine, code, *message, explanation, troubleshooting)) return false;
    }
    // Reached only when the whole section was written, after the scope above has restored the
    // undefined-variable flag.
    notify_administrator(engine, code, explanation, troubleshooting);
    return true;
}

}  // namespace kivora
