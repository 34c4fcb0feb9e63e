# The README as the installed system's guide: blocks between the lines
# "<!-- source-tree -->" and "<!-- /source-tree -->" (and such a pair inside
# one line) go; the lines of a block "<!-- installed:" ... "-->" stay.
/^<!-- source-tree -->$/ { skip = 1; next }
/^<!-- \/source-tree -->$/ { skip = 0; next }
skip { next }
/^<!-- installed:$/ { installed = 1; next }
installed && /^-->$/ { installed = 0; next }
{ gsub(/<!-- source-tree -->.*<!-- \/source-tree -->/, ""); print }
