function n = session_workers()
% SESSION_WORKERS  Octave processes that are children of this session: the
% parallel package's workers, running, idle or ended but not yet reaped.
n = 0;
for entry = dir('/proc').'
  if isempty(regexp(entry.name, '^\d+$', 'once'))
    continue;
  end
  fid = fopen(fullfile('/proc', entry.name, 'stat'), 'r');
  if fid < 0
    continue;
  end
  stat = fgetl(fid);
  fclose(fid);
  % pid (comm) state ppid ...; comm may hold spaces and parentheses.
  t = regexp(stat, '^\d+ \((.*)\) \S (\d+)', 'tokens', 'once');
  if ~isempty(t) && str2double(t{2}) == getpid() && strncmp(t{1}, 'octave', 6)
    n = n + 1;
  end
end
end
