/*
 * Forwards writes and transfer notices to the link current_link points at; one mutex keeps writers
 * apart.
 */
#include "link/link.h"

const LinkOps* current_link = nullptr;
std::mutex link_write_mutex;

int link_send_locked(const void* buffer, int n) {
    if (current_link == nullptr) return -1;
    return current_link->write(static_cast<const unsigned char*>(buffer), n);
}

int link_send(const void* buffer, int n) {
    std::lock_guard<std::mutex> guard(link_write_mutex);
    return link_send_locked(buffer, n);
}

void link_transfer_mode(bool binary) {
    // The slot is null for raw_link and exec_link; network_link's takes link_write_mutex itself,
    // so it must not be held here.
    if (current_link != nullptr && current_link->transfer_mode != nullptr)
        current_link->transfer_mode(binary);
}
