import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "src"))

from greeting import greet  # noqa: E402


class GreetingTests(unittest.TestCase):
    def test_greets_in_english_and_chinese(self):
        self.assertEqual(greet("Ada"), "Hello, Ada!")
        self.assertEqual(greet("Ada", "zh"), "你好，Ada！")

    def test_unknown_language_and_blank_name(self):
        self.assertEqual(greet("  ", "xx"), "Hello, friend!")


if __name__ == "__main__":
    unittest.main()
