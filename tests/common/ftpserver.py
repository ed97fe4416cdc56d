#!/usr/bin/python3
"""A unit's FTP side for the tests: pyftpdlib on 127.0.0.1, one account,
rooted in the unit's folder. Prints "ready <port>" once it listens. The
password is read from a file so it never shows in the process list.
--read-only gives the account a Korvel unit's "guest" rights; with --no-size
the unit does not implement SIZE, so a transfer runs without a known length.
--port asks for a fixed port (the protocol's own, for the real program).
--trickle N,S moves every download and upload N bytes at a time with S
seconds between them (a unit on a link that has all but stopped)."""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

p = argparse.ArgumentParser()
p.add_argument('--root', required=True)
p.add_argument('--user', required=True)
p.add_argument('--password-file', required=True)
p.add_argument('--log', required=True)
p.add_argument('--read-only', action='store_true')
p.add_argument('--refuse-overwrite', action='store_true')
p.add_argument('--no-size', action='store_true')
p.add_argument('--rate', type=int, default=0)
p.add_argument('--port', type=int, default=0)
p.add_argument('--trickle', default='')
a = p.parse_args()

with open(a.password_file, encoding='utf-8') as f:
    password = f.read()

logging.basicConfig(filename=a.log, level=logging.DEBUG)
auth = DummyAuthorizer()
auth.add_user(a.user, password, a.root, perm='elr' if a.read_only else 'elradfmwMT')


class Handler(FTPHandler):
    def ftp_STOR(self, file, mode='w'):
        if a.refuse_overwrite and os.path.exists(file):
            self.respond('550 Overwrite refused.')
            return None
        return super().ftp_STOR(file, mode)

    def ftp_SIZE(self, path):
        if a.no_size:
            self.respond('502 Command not implemented.')
            return None
        return super().ftp_SIZE(path)


class TrickleDTPHandler(ThrottledDTPHandler):
    bytes_at_once = 1
    pause = 1.0

    def _sleep(self):
        # The channel sleeps as the throttled handler makes it sleep.
        events = self.ioloop.READ if self.receive else self.ioloop.WRITE
        def wake():
            self.add_channel(events=events)
        self.del_channel()
        self._cancel_throttler()
        self._throttler = self.ioloop.call_later(self.pause, wake, _errback=self.handle_error)

    def send(self, data):
        sent = super().send(data[:self.bytes_at_once])
        if sent and not self.receive:
            self._sleep()
        return sent

    def recv(self, buffer_size):
        chunk = super().recv(self.bytes_at_once)
        if chunk and self.receive:
            self._sleep()
        return chunk


Handler.authorizer = auth
Handler.permit_foreign_addresses = False
if a.rate > 0:
    dtp = ThrottledDTPHandler
    dtp.read_limit = a.rate
    dtp.write_limit = a.rate
    Handler.dtp_handler = dtp
if a.trickle:
    n, seconds = a.trickle.split(',')
    TrickleDTPHandler.bytes_at_once = int(n)
    TrickleDTPHandler.pause = float(seconds)
    Handler.dtp_handler = TrickleDTPHandler
server = FTPServer(('127.0.0.1', a.port), Handler)
print('ready %d' % server.socket.getsockname()[1], flush=True)
server.serve_forever()
