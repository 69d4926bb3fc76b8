# Three blocks (10:20:30 .. 32) were listed, but the third block's stream
# header never reached the card. Opening the card lowers the block count to
# the last good block and rewrites the header's tail from it:
# last date and time of block 2, end of data = block 2's next copy - 96.
D = 20131105
EXPECT = {
    "block_count": {1: 2},
    "file_header": {1: {"last_date": D, "last_time": 102031000, "data_end": 4352 + 2 * 704,
                        "first_time": 102030000}},
}
