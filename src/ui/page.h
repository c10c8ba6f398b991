#pragma once

// The information pages of the main pane.
enum class Page { Home, About, Help, ContactUs };
