#ifndef IPC_CHANNELID_H_
#define IPC_CHANNELID_H_

// The next channel id of this process: process id + 10000 first, then one
// more for each call. Safe for concurrent callers; ids never repeat.
int GenerateChannelId();

#endif  // IPC_CHANNELID_H_
