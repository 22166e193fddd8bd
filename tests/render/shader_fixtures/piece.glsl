float pieceValue() { return 0.25; }
