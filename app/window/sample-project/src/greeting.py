"""Greets a person by name."""

GREETINGS = {
    "en": "Hello, {name}!",
    "zh": "你好，{name}！",
}


def greet(name: str, language: str = "en") -> str:
    """The greeting for `name` in `language`; English when the language is not known."""
    template = GREETINGS.get(language, GREETINGS["en"])
    return template.format(name=name.strip() or "friend")


if __name__ == "__main__":
    print(greet("world"))
