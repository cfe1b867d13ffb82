// The commit under attack: root edits files that nobody holds open, leases, maps or replaces.
