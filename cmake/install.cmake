# Installation rules (filled in next).
