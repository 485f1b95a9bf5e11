// File transfer entry points reached from the upload and download menus.
#pragma once
#include <string>
#include <vector>

void upload_menu();
void download_menu();

void kermit_send_command();
void kermit_receive_command();
void xmodem_send_command();
void xmodem_send_1k_command();   // 1024-byte blocks whatever -xmodem says
void xmodem_receive_command();
void zmodem_send_command();
void zmodem_receive_command();
// A ZMODEM send of these files (paths in the locale's code), with the screen
// already saved: for a host that started its receiver first.
void zmodem_send_names(const std::vector<std::string>& paths);
void ymodem_send_command();
void ymodem_receive_command();
void raw_send_command();
void capture_command();

// The files a send prompt's line names: its words (blank-separated, in the
// console's code) as wildcard patterns, matched in the current directory.
std::vector<std::string> transfer_names_from_line(const char* line);
