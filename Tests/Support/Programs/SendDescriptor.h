#pragma once

#include <cstring>

#include <sys/socket.h>
#include <sys/uio.h>

// Sends descriptor fd over the local stream connection with one byte of
// data, as SCM_RIGHTS; true when the byte went. The receiver's copy is in
// flight until it takes it.
inline bool sendDescriptor(int connection, int fd) {
    char byte = 'l';
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return ::sendmsg(connection, &message, MSG_NOSIGNAL) == 1;
}
