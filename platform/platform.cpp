// Keeps the stand-in library non-empty before any facility is added.
namespace corvane_platform { int linked = 0; }
