#pragma once
/// platform: the operating system's services behind interfaces of our own: the recursive
/// file-system watcher with its debouncer, and the channel it sends on. Platform variants carry
/// the system's name as a suffix (`watch_linux.cc`). Uses core.

#include "platform/channel.h"
#include "platform/watch.h"
