#!/usr/bin/python3
"""Names the PipeWire nodes the given processes play through, from pw-dump's output on standard input.

    pw-dump | pw_client_node.py <process id>...

Prints one line per output stream node of these processes: its client.api (the library that made
it: "alsa" for PipeWire's ALSA plug-in, "pipewire-pulse" for the PulseAudio protocol server),
its node.name and the protocol of the client that owns it. Prints nothing while there is none.
"""
import json
import sys


def main():
    pids = set(sys.argv[1:])
    try:
        objects = json.load(sys.stdin)
    except ValueError:
        return  # pw-dump cut short (timed out): nothing known yet, the caller asks again
    clients = {}
    for item in objects:
        if item.get("type") == "PipeWire:Interface:Client":
            clients[item["id"]] = (item.get("info") or {}).get("props") or {}
    for item in objects:
        if item.get("type") != "PipeWire:Interface:Node":
            continue
        props = (item.get("info") or {}).get("props") or {}
        if props.get("media.class") != "Stream/Output/Audio":
            continue
        client = clients.get(props.get("client.id"), {})
        # A stream of pipewire-pulse names its player itself; a native client is known by
        # its connection.
        pid = props.get("application.process.id", client.get("application.process.id", ""))
        if str(pid) not in pids:
            continue
        print("client.api=%s node.name=%s protocol=%s"
              % (props.get("client.api", client.get("client.api", "-")),
                 props.get("node.name", "-"), client.get("pipewire.protocol", "-")))


if __name__ == "__main__":
    main()
