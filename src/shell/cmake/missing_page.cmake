message(FATAL_ERROR "The page is missing: frontend/ has neither package.json (to build it) nor dist/index.html. "
                    "Build the page first, or configure with -DTOLV_PAGE_DIST=<folder with index.html>.")
