#ifndef CHANNELMSG_TYPES_H_
#define CHANNELMSG_TYPES_H_

// Message types of the module's channel messages.
enum ChannelMsgType {
  CHANNELMSG_REQUEST_SERVICE = 24,
  CHANNELMSG_QUERY_ID = 29,
  CHANNELMSG_ROUTING = 35,
};

// The tag of user data in a routing message.
const int IPC_MSG_TAG_USER = -1;

#endif  // CHANNELMSG_TYPES_H_
