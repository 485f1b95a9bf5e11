// File transfer entry points reached from the upload and download menus.
#pragma once

void upload_menu();
void download_menu();

void kermit_send_command();
void kermit_receive_command();
void xmodem_send_command();
void xmodem_send_1k_command();   // 1024-byte blocks whatever -xmodem says
void xmodem_receive_command();
void raw_send_command();
void capture_command();
