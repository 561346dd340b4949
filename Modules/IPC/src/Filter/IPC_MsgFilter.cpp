/*
 * Gives every filter the channel pointer from OnFilterAdded until OnChannelClosing. Send uses it
 * in that window and deletes the message outside it, so it always takes ownership.
 */
#include "IPC_MsgFilter.h"

IPC_MsgFilter::IPC_MsgFilter() : m_pIPCChannel(nullptr) {}

IPC_MsgFilter::~IPC_MsgFilter() {}

bool IPC_MsgFilter::Send(IPC::Message* message) {
  if (!m_pIPCChannel) {
    delete message;
    return false;
  }
  return m_pIPCChannel->Send(message);
}

void IPC_MsgFilter::OnFilterAdded(IPC::Channel* channel) { m_pIPCChannel = channel; }

void IPC_MsgFilter::OnChannelClosing() { m_pIPCChannel = nullptr; }
