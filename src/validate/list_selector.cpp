#include "validate/list_selector.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

namespace validate {
namespace {

constexpr size_t kVisibleRows = 5;
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
// How long a lone Escape key waits for the rest of an arrow key's sequence.
constexpr int kEscapeWaitMs = 100;

// What the signal handler needs to put the terminal back; set before the handler is installed.
termios saved_mode;
volatile sig_atomic_t restore_pending = 0;
volatile sig_atomic_t cursor_hidden = 0;
volatile sig_atomic_t interrupted = 0;

void PutTerminalBack() {
    if (restore_pending) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
        restore_pending = 0;
    }
    if (cursor_hidden) {
        const ssize_t written = write(STDOUT_FILENO, kShowCursor.data(), kShowCursor.size());
        (void)written;
        cursor_hidden = 0;
    }
}

extern "C" void OnStopSignal(int) {
    PutTerminalBack();
    interrupted = 1;
}

// The list is drawn with cursor and colour sequences, which mean something on a terminal only:
// written anywhere else they are noise in a log or a pipe, and the keys are read unseen.
bool drawn = false;

void Write(std::string_view text) {
    if (!drawn) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Whether standard input, not a terminal, is already at its end (closed, empty), so that nothing
// could ever be chosen. Only asked when an answer is there to be seen at once: a pipe whose
// writer has not written yet may still bring the keys.
bool InputAtItsEnd() {
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1) return false;
    const int c = std::getc(stdin);
    if (c == EOF) return true;
    std::ungetc(c, stdin);
    return false;
}

// Whether stdin's buffer holds bytes not yet taken, so that getc returns without reading. Where
// the library does not say, it is taken to hold some: getc then reads as it always did.
bool StdioHoldsInput() {
#if defined(__GLIBC__)
    return stdin->_IO_read_ptr < stdin->_IO_read_end;
#else
    return true;
#endif
}

// Raw keys for the lifetime of the selector, and the terminal as it was on every way out:
// return, exception, or an interrupt or termination signal.
class KeyboardSession {
  public:
    KeyboardSession() {
        std::fflush(stdout);
        interrupted = 0;
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_mode) == 0) {
            termios raw = saved_mode;
            // Keys one at a time, unechoed; Ctrl+C arrives as a byte. Output processing stays on.
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
            raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            restore_pending = 1;
            // TCSANOW, not TCSAFLUSH: keys typed ahead belong to the selector or the next prompt.
            if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) restore_pending = 0;
            terminal_ = true;
        }
        drawn = isatty(STDOUT_FILENO) != 0;
        if (drawn) {
            cursor_hidden = 1;
            Write(kHideCursor);
        }

        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: a signal must wake the wait for a key
        sigaction(SIGINT, &action, &old_int_);
        sigaction(SIGTERM, &action, &old_term_);
        // A signal the user chose to ignore (nohup, a background job) stays ignored.
        if (old_int_.sa_handler == SIG_IGN) sigaction(SIGINT, &old_int_, nullptr);
        if (old_term_.sa_handler == SIG_IGN) sigaction(SIGTERM, &old_term_, nullptr);

        // The signals stay blocked except inside the wait for a key, so none slips in between
        // the check of `interrupted` and the wait.
        pthread_sigmask(SIG_BLOCK, nullptr, &original_mask_);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
    }

    ~KeyboardSession() {
        PutTerminalBack();
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
        pthread_sigmask(SIG_SETMASK, &original_mask_, nullptr);
    }

    KeyboardSession(const KeyboardSession&) = delete;
    KeyboardSession& operator=(const KeyboardSession&) = delete;

    bool Terminal() const { return terminal_; }

    // The next byte of input, or nothing on end of input, a read failure, an interrupt, or
    // when `timeout_ms` (negative: no limit) passes on a terminal.
    std::optional<unsigned char> ReadByte(int timeout_ms = -1) {
        return terminal_ ? ReadTerminal(timeout_ms) : ReadBuffered();
    }

  private:
    std::optional<unsigned char> ReadTerminal(int timeout_ms) {
        while (!interrupted) {
            pollfd wait{STDIN_FILENO, POLLIN, 0};
            timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
            const int ready = ppoll(&wait, 1, timeout_ms < 0 ? nullptr : &limit, &original_mask_);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            // One byte at a time: what follows the choice stays in the terminal for the next
            // prompt. A prompt before the list read whole lines only, so stdio holds nothing.
            unsigned char byte = 0;
            const ssize_t got = read(STDIN_FILENO, &byte, 1);
            if (got == 1) return byte;
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return std::nullopt;
        }
        return std::nullopt;
    }

    // Piped keys go through stdio's buffer, shared with the prompts: a prompt before the list
    // may already hold the keys meant for it, and one after it goes on where the list stopped.
    std::optional<unsigned char> ReadBuffered() {
        while (!interrupted) {
            // Bytes stdio holds are taken at once; otherwise the wait for more is the one place
            // a signal gets through, so getc below never blocks past one.
            if (!StdioHoldsInput()) {
                pollfd wait{STDIN_FILENO, POLLIN, 0};
                if (ppoll(&wait, 1, nullptr, &original_mask_) < 0) {
                    if (errno == EINTR) continue;
                    return std::nullopt;
                }
            }
            errno = 0;
            const int c = std::getc(stdin);
            if (c != EOF) return static_cast<unsigned char>(c);
            if (!std::ferror(stdin) || errno != EINTR) return std::nullopt;
            std::clearerr(stdin);  // a signal woke the read; `interrupted` tells which
        }
        return std::nullopt;
    }

    bool terminal_ = false;
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
    sigset_t original_mask_{};  // also the mask while waiting for a key on a terminal
};

enum class Key { Up, Down, Enter, Stop, Other };

Key ReadKey(KeyboardSession& keyboard) {
    const std::optional<unsigned char> byte = keyboard.ReadByte();
    if (!byte || *byte == 0x03 || *byte == 0x04) return Key::Stop;  // end, Ctrl+C, Ctrl+D
    if (*byte == '\r' || *byte == '\n') return Key::Enter;
    if (*byte != 0x1b) return Key::Other;

    const int wait = keyboard.Terminal() ? kEscapeWaitMs : -1;
    const std::optional<unsigned char> introducer = keyboard.ReadByte(wait);
    if (interrupted) return Key::Stop;
    if (!introducer || (*introducer != '[' && *introducer != 'O')) return Key::Other;
    // Skip parameters up to the final byte of the sequence.
    while (true) {
        const std::optional<unsigned char> next = keyboard.ReadByte();
        if (!next) return Key::Stop;
        if (*next >= 0x40 && *next <= 0x7e) {
            if (*next == 'A') return Key::Up;
            if (*next == 'B') return Key::Down;
            return Key::Other;
        }
    }
}

std::string Frame(const std::string& label, const std::vector<std::string>& items, size_t cursor,
                  size_t top) {
    std::string frame = "\r\x1b[2K" + label + "\n";
    for (size_t i = top; i < items.size() && i < top + kVisibleRows; ++i) {
        // Fixed colours: the list reads the same with or without --plain.
        frame += i == cursor ? fmt::format("\r\x1b[2K> \x1b[36m{}\x1b[0m\n", items[i])
                             : fmt::format("\r\x1b[2K  \x1b[37m{}\x1b[0m\n", items[i]);
    }
    return frame;
}

}  // namespace

std::optional<size_t> SelectFromList(const std::string& label,
                                     const std::vector<std::string>& items) {
    if (items.empty()) return std::nullopt;
    if (isatty(STDIN_FILENO) == 0 && InputAtItsEnd()) return std::nullopt;
    const size_t lines = 1 + std::min(items.size(), kVisibleRows);
    const std::string up = fmt::format("\x1b[{}A", lines);

    std::optional<size_t> chosen;
    {
        KeyboardSession keyboard;
        size_t cursor = 0;
        size_t top = 0;
        Write(Frame(label, items, cursor, top));
        while (true) {
            const Key key = ReadKey(keyboard);
            if (key == Key::Stop) break;
            if (key == Key::Enter) {
                chosen = cursor;
                break;
            }
            if (key == Key::Up && cursor > 0) --cursor;
            if (key == Key::Down && cursor + 1 < items.size()) ++cursor;
            if (key == Key::Other) continue;
            if (cursor < top) top = cursor;
            if (cursor >= top + kVisibleRows) top = cursor + 1 - kVisibleRows;
            Write(up + Frame(label, items, cursor, top));
        }
        // Nothing of the list stays: the next line is written where the label was.
        Write(up + "\r\x1b[J");
    }
    return chosen;
}

}  // namespace validate
