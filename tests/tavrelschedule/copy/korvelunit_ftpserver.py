#!/usr/bin/python3
"""A Korvel unit's FTP side for the copy worker's tests: pyftpdlib on
127.0.0.1 with the unit's read-only "guest" account rooted in the unit's
folder. With --no-size the unit does not implement SIZE, so a transfer runs without
a known length. Prints "ready <port>" once it listens. The password is read
from a file so it never shows in the process list."""
import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

p = argparse.ArgumentParser()
p.add_argument('--root', required=True)
p.add_argument('--password-file', required=True)
p.add_argument('--log', required=True)
p.add_argument('--rate', type=int, default=0)
p.add_argument('--no-size', action='store_true')
a = p.parse_args()

with open(a.password_file, encoding='utf-8') as f:
    password = f.read()

logging.basicConfig(filename=a.log, level=logging.DEBUG)
auth = DummyAuthorizer()
auth.add_user('guest', password, a.root, perm='elr')


class Handler(FTPHandler):
    def ftp_SIZE(self, path):
        if a.no_size:
            self.respond('502 Command not implemented.')
            return None
        return super().ftp_SIZE(path)


Handler.authorizer = auth
Handler.permit_foreign_addresses = False
if a.rate > 0:
    dtp = ThrottledDTPHandler
    dtp.read_limit = a.rate
    dtp.write_limit = a.rate
    Handler.dtp_handler = dtp
server = FTPServer(('127.0.0.1', 0), Handler)
print('ready %d' % server.socket.getsockname()[1], flush=True)
server.serve_forever()
