/*
 * Answers a help or version request on a stream the caller chooses and turns the outcome into an
 * exit status. The request picks what is written, and both kinds of answer end in the same flush
 * and error check, so a failed write is noticed whichever was asked for. dorvik_main returns at
 * once on a status of zero or more and goes on with start-up on a negative one. Nothing here
 * changes after compilation except the stream's own state.
 */
#include "core/usage.h"

#include "core/identity.h"

namespace {

// The adjacent literals join into one string, so each line needs its own \n. The text holds a bare
// % (the change directory key), so it must go out through fputs or as a %s argument, never as a
// printf format.
constexpr char text[] =
    "Usage: dorvik [-port DEVICE] [-speed BPS] [-mode MODE] [OPTION]...\n"
    "       dorvik -net HOST[:PORT] [OPTION]...\n"
    "       dorvik --help | --version\n"
    "A VT100 terminal with Japanese line codes, on a serial line or over telnet.\n"
    "\n"
    "Link (the serial link on COM1 unless -net is given; the last of -port and\n"
    "-net decides):\n"
    "  -port DEVICE      serial device: COM1 ... COMn (/dev/ttyS0 ...), a name\n"
    "                    under /dev (ttyUSB0) or a path; default COM1\n"
    "  -speed BPS        bit rate: 50 ... 4000000 as termios offers them (115200,\n"
    "                    230400, 460800, 921600 among them)\n"
    "  -mode MODE        7E1, 7E2, 7O1, 7O2, 8N1 or 8N2\n"
    "  -flow FLOW        flow control: none (the default), rtscts or xonxoff\n"
    "  -net HOST[:PORT]  TCP connection with telnet, port 23 by default\n"
    "  -raw HOST:PORT    plain TCP connection, no telnet: every byte as it is\n"
    "                    (ser2net, console servers, socat)\n"
    "  -exec COMMAND     run COMMAND through /bin/sh -c on a pty as the host\n"
    "                    (\"ssh user@host\", \"bash -l\"), TERM=vt100, the pty sized\n"
    "                    to the screen; its end closes the connection\n"
    "  -reconnect        when the line is lost, wait for it and open it again\n"
    "                    every second (\"connection lost, waiting\")\n"
    "\n"
    "Line code (Shift-JIS unless told otherwise):\n"
    "  -sjis             Shift-JIS\n"
    "  -euc              EUC-JP\n"
    "  -jis, -jis7       7-bit JIS (keys send ESC $ @ ... ESC ( J, SO/SI katakana)\n"
    "  -jis8             8-bit JIS\n"
    "  -utf8             UTF-8: every character as itself, in its own width;\n"
    "                    typed text goes out as UTF-8\n"
    "  -ansi             a real VT100/VT102 with ANSI colours (TERM=vt100 or\n"
    "                    vt102 on the host): attributes add up, line drawing,\n"
    "                    modes, tab stops, VT220 editing and function keys\n"
    "\n"
    "Display:\n"
    "  -line ROWS        screen rows (default: the terminal's)\n"
    "  -cols COLUMNS     screen columns (default: the terminal's)\n"
    "  -smooth           show every scroll step at once\n"
    "  -colors HEX       colour table: two hex digits a slot, slot 0 first,\n"
    "                    up to 8 slots (high digit background, low foreground)\n"
    "  -log              create an empty dorvik.log in the current directory\n"
    "  -logfile FILE     append the session as UTF-8 text to FILE: each line as it\n"
    "                    scrolls off the screen, the screen's rows at the end\n"
    "  -kermit basic     Kermit as basic Kermit only (80-byte packets, one at a\n"
    "                    time, check 1): for a host that misbehaves\n"
    "  -noauto           no transfer starts on its own when the host runs sz, rz\n"
    "                    or a Kermit send\n"
    "  -xmodem 1k        XMODEM uploads (Ctrl-] U X) send 1024-byte blocks when\n"
    "                    the receiver asks for CRC\n"
    "\n"
    "  --help, -help, -h, -?  this summary     --version  the version\n"
    "\n"
    "Options are read in any case and order; the last of competing options\n"
    "wins; unknown options are ignored.\n"
    "\n"
    "Environment:\n"
    "  MACHINE     colour profile: PCAT, PS55 or FMR\n"
    "  DORVIKCL    colour string as for -colors (applied before -colors)\n"
    "  DORVIK      options read before the command line, split as a shell would\n"
    "              (export DORVIK='-ansi -utf8'); the command line wins\n"
    "  SHELL       program for Ctrl-] P; else COMSPEC; else /bin/sh\n"
    "\n"
    "Escape key Ctrl-] (the Attention Key), then:\n"
    "  ?       help panel                 C       close and quit\n"
    "  B       send a BREAK               0       send a NUL\n"
    "  U       upload: Kermit, XMODEM (1 for 1K), YMODEM, ZMODEM or raw text\n"
    "  D       download: Kermit, XMODEM, YMODEM, ZMODEM or raw capture\n"
    "  %       change directory           L       list directory\n"
    "  !       execute a command          P       start a shell\n"
    "  S       append the screen to dorvik.scr     s  replace dorvik.scr\n"
    "  F       discard received data      =       link status\n"
    "  Ctrl-C  reset the terminal         Ctrl-]  send Ctrl-] to the host\n"
    "After a command the display waits for the next ordinary key.\n";

// Gives 0 when all written to out so far has been accepted, else 1. The result of fputs is not
// looked at, because the stream remembers an error and the check below picks it up.
int print(std::FILE* out, const char* what) {
    std::fputs(what, out);
    // Output may sit in the stream's buffer, so a full disk can show only at the flush. ferror
    // also catches an error from an earlier write, after which the flush itself may succeed.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        // Goes to stderr because out has just failed. program_name may still be null here, and
        // passing null for %s would be undefined.
        std::fprintf(stderr, "%s : cannot write to standard output\n",
                     program_name != nullptr ? program_name : "dorvik");
        return 1;
    }
    return 0;
}

}  // namespace

// The string has static storage: the pointer stays valid for the whole run and the caller must not
// free it.
const char* usage_text() { return text; }

int usage_print(UsageRequest request, std::FILE* out) {
    switch (request) {
    case UsageRequest::help:
        return print(out, text);
    case UsageRequest::version:
        std::fprintf(out, "%s\n", version_string);
        // The empty string adds no bytes; the call is for its flush and error check, which cover
        // the version line just written. If that line could not be written, the status is 1 as for
        // help.
        return print(out, "");
    case UsageRequest::none:
        break;
    }
    // Must stay negative: 0 would make dorvik_main exit as if help had been printed.
    return -1;
}
