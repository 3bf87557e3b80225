// Test support: a scripted client of the server over the client side of the loopback rings
// or its own UDP socket on 127.0.0.1: challenge, Huffman-coded connect, and channel
// messages with reliable commands and user commands.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/shared/game_states.h"
#include "tests/engine/core/net/net_test_env.h"

struct client_peer_t
{
    // Loopback when serverPort is 0, else UDP to 127.0.0.1:serverPort.
    explicit client_peer_t(int serverPort = 0, int kport = 4321);

    // Runs after every send, so the server sees the packet (set by the test).
    std::function<void()> pump;
    // While set, messages are built (lastPacket) but not sent.
    bool hold = false;
    // How long Receive waits for a further datagram over UDP once the first reply came.
    int receiveWaitMs = 50;
    // Moves go with the op that lets the server delta snapshots against the acknowledged one.
    bool deltaMoves = false;
    // Writes the user-command op even for no commands (a count of 0).
    bool writeEmptyMoves = false;

    // "getchallenge"; the number from the reply, or -1 when none came.
    int GetChallenge();
    // "connect" with the userinfo plus protocol, challenge and kport; the reply text.
    std::string Connect(const std::string &userinfo, int protocol = 68);
    // Challenge, connect, the gamestate request and a first move: the slot becomes active.
    // The slot number, or -1 when the connect was refused (reply in lastReply).
    int Handshake(const std::string &name = "peer");

    // One channel message: reliable commands numbered from the next sequence (or from
    // firstSequence when given), then count user commands (no delta) unless count is 0.
    void SendMessage(const std::vector<std::string> &commands, const std::vector<user_command_t> &moves,
                     int firstSequence = -1);
    // A message carrying only user commands with these server times and sticks.
    void SendMoves(int count, int startTime, int forward = 0, int right = 0, int yaw = 0);
    // Reads every datagram waiting for the client; connectionless texts are collected.
    void Receive();
    // The raw datagram the last SendMessage produced.
    std::vector<uint8_t> lastPacket;

    void SendDatagram(const std::vector<uint8_t> &bytes);

    int serverIdOverride = -1; // the server id to send; -1: the level's
    int serverPort;
    int kport;
    int slot = -1;
    int challenge = 0;
    int outgoingSequence = 1;
    int incomingSequence = 0;
    int reliableSequence = 0;
    std::vector<std::string> texts; // connectionless replies, in order
    long receivedBytes = 0;         // channel datagram bytes Receive took
    long receivedDatagrams = 0;     // and the channel datagrams themselves, fragments included
    std::string lastReply;
    std::unique_ptr<udp_peer_t> socket;
};
