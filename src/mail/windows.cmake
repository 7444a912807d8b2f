# sources of this part: target_sources(orbek_mail_core|orbek_mail PRIVATE ...)
