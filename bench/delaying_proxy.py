#!/usr/bin/env python3
"""A TCP forwarder that holds every byte for DELAY_MS in each direction before passing
it on, so that a loopback connection through it has a round trip of twice that. Prints
the port it listens on (127.0.0.1), then forwards to 127.0.0.1:TARGET_PORT until killed.

    delaying_proxy.py TARGET_PORT DELAY_MS
"""
import asyncio
import sys


async def pump(reader, writer, delay):
    """Copies reader to writer, each piece written `delay` seconds after it arrived,
    in order."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        writer.close()

    delivery = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(256 * 1024)
            if not data:
                break
            queue.put_nowait((loop.time() + delay, data))
    except ConnectionError:
        pass
    queue.put_nowait((loop.time() + delay, None))
    try:
        await delivery
    except ConnectionError:
        pass


async def main():
    target, delay = int(sys.argv[1]), int(sys.argv[2]) / 1000

    async def connected(client_reader, client_writer):
        # The connection to the server takes its round trip too, as a real one would.
        await asyncio.sleep(2 * delay)
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, server_writer, delay),
                             pump(server_reader, client_writer, delay))

    server = await asyncio.start_server(connected, "127.0.0.1", 0, backlog=1024)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
