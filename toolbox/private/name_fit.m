function fit = name_fit(fit, problem)
% NAME_FIT  Adds what a reader of a fit needs beside the numbers: the
% variable and layer names and the missing values per layer, from the
% problem PREPARE_PROBLEM made.
  fit.variableNames = problem.variableNames;
  fit.layerNames = problem.layerNames;
  fit.missing = problem.missing;
end
