function out = finish_figure(caller, f, file, nout)
% FINISH_FIGURE  Saves figure F to FILE (if one is named) and returns {F}
% when the caller asked for it (NOUT > 0); a saved figure nobody asked for
% is closed, and a failed save closes F before the error goes on.
  if ~isempty(file)
    try
      save_figure(caller, f, file);
    catch err
      close(f);   % a failed call leaves nothing behind
      rethrow(err);
    end
  end
  if strcmp(get(f, 'Visible'), 'on')
    gnuplot_text(f);   % on screen through gnuplot from now on: escaped for good
  end
  out = {};
  if nout > 0
    out = {f};
  elseif ~isempty(file)
    close(f);
  end
end
