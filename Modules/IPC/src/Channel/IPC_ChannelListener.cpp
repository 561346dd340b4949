/*
 * A new end starts with no id (-1) and uninitialised, and it declines every message that reaches
 * it unfiltered.
 */
#include "IPC_ChannelListener.h"

IPC_ChannelListener::IPC_ChannelListener() : m_iChannelId(-1), m_bInitialized(false) {}

IPC_ChannelListener::~IPC_ChannelListener() {}

bool IPC_ChannelListener::OnMessageReceived(const IPC::Message&) { return false; }
