# The layers' link rule, checked when the build is configured: the logic, the mask rules and the
# entry's options link no Qt; the platform's Qt Core part links no widgets.
function(vigla_refuse_links target pattern why)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(lib IN LISTS links interface)
        if(lib MATCHES "${pattern}")
            message(FATAL_ERROR "${target} links ${lib}: ${why}")
        endif()
    endforeach()
endfunction()

vigla_refuse_links(vigla_reminder "Qt6::|vigla_platform|vigla_window" "the reminder logic links no Qt")
vigla_refuse_links(vigla_mask "Qt6::|vigla_(reminder|platform|window|cli)" "the mask rules are plain C++")
vigla_refuse_links(vigla_cli "Qt6::|vigla_(reminder|platform|window)" "the entry's options are plain C++")
vigla_refuse_links(vigla_commandline "Qt6::|vigla_(reminder|platform|window|cli)" "the command line's splitting is plain C++")
vigla_refuse_links(vigla_platform "Qt6::(Widgets|Gui)|vigla_platform_gui|vigla_window" "what shows nothing links no widgets")
vigla_refuse_links(vigla_platform_gui "vigla_window" "the platform is below the window")
vigla_refuse_links(vigla_sound "Qt6::|vigla_platform|vigla_window" "the sound module is plain C++ on libsndfile and libpulse")
