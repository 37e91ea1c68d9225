import sys

from stub_behaviour import act


def main():
    return act(sys.argv)
